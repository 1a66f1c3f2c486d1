/*
 * Runs a program as a child process on three pipes: feeds its standard input, collects both output
 * streams until they close or a deadline passes, then reaps it and returns what it saw. runProgram
 * puts the built program's path before the arguments and leaves the rest to runCommand. The child
 * gets the harness's environment with the options' changes; a fake clock travels there as preload
 * variables, or on the command line when the run drops to nobody. The script helpers build the
 * recording shell that such runs are given as COMSPEC.
 */
#include "tests/support/blackbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace oblimaru::test {

namespace fs = std::filesystem;

std::string builtProgram(const char* name, const char* built) {
  const char* dir = std::getenv("OBLIMARU_PROGRAM_DIR");
  // An empty value counts as unset; joined with the name it would give a bare relative path.
  if (dir == nullptr || *dir == '\0') return built;
  return (fs::path(dir) / name).string();
}

std::string programPath() { return builtProgram("oblimaru", OBLIMARU_PROGRAM); }

fs::path writeScript(const fs::path& file, const std::string& body) {
  writeFile(file, "#!/bin/sh\n" + body);
  // Replaces the whole mode, so the umask in force when the file was written has no effect. A run
  // as nobody needs the read and execute bits for others.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return file;
}

const std::string kRedirectedBanner =
    "OBLIMARU For MS-DOS Ver.1.95 By HOZU  Support and bug reports: see README.md \r\n";

const std::vector<std::string> kUsageLines = {
    "",
    "",
    "",
    "　　　　　　何らかの設定ミスでプログラムが実行できません。",
    "",
    "",
    "　　原因１：環境ファイルの設定を行っていない。",
    "",
    "　　原因２：環境ファイルの入力方法が間違っている。",
    "　　　　　　例えば：「*,A:\\DOS\\CHKDSK.EXE」",
    "　　　　　　　　　　　--",
    "　　　　　　　　　　　↑",
    "　　　　　　　　　　　米印が付いていない",
    "",
    "",
    "何かキーを押して下さい。",
    "",
    "",
};

namespace {

std::vector<std::string> buildEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  auto replaced = [&](const std::string& entry) {
    // Compares whole names: "PATH=/bin" gives "PATH", so an option for "PATH_X=1" leaves it alone.
    std::string name = entry.substr(0, entry.find('='));
    for (const auto& e : options.env) {
      if (e.substr(0, e.find('=')) == name) return true;
    }
    for (const auto& u : options.unsetEnv) {
      if (u == name) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) env.emplace_back(*e);
  }
  for (const auto& e : options.env) env.push_back(e);
  return env;
}

// The variables that set the run's clock through libfaketime.
std::vector<std::string> fakeTimeEnvironment(const std::string& time) {
  // The "@" lets the clock run on from the given moment. The monotonic clock stays real, so waits
  // measured by it keep their true length.
  return {std::string("LD_PRELOAD=") + OBLIMARU_FAKETIME_LIBRARY, "FAKETIME=@" + time,
          "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_NO_CACHE=1"};
}

// What a process that did not end is doing, for the failure message: its
// state and the kernel function it waits in.
std::string stateOfProcess(pid_t pid) {
  std::string wchan;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/wchan"), wchan);
  const char state = processState(pid);
  return std::string("state ") + (state != '\0' ? state : '?') + ", waiting in " +
         (wchan.empty() ? "?" : wchan);
}

}  // namespace

char processState(int pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  // pid (comm) state ...: the name may hold any byte, ")" too.
  const std::size_t name = stat.rfind(')');
  // In "42 (sh) S 1" the last ")" is at index 6 and the state letter at 8. A process that is gone
  // leaves the line empty, which gives '\0'.
  return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '\0';
}

void removeStaleFakeTimeSegments() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev/shm", ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("faketime_shm_") && !name.starts_with("sem.faketime_sem_")) continue;
    // Both "faketime_shm_1234" and "sem.faketime_sem_1234" give "1234".
    const std::string pid = name.substr(name.find_last_of('_') + 1);
    std::error_code gone;
    if (!fs::exists("/proc/" + pid, gone)) fs::remove(e.path(), gone);
  }
}

RunResult runCommand(const std::vector<std::string>& argvIn, const RunOptions& options) {
  removeStaleFakeTimeSegments();
  std::vector<std::string> argvStrings;
  std::vector<std::string> envStrings = buildEnvironment(options);
  if (options.asNobody) {
    // setpriv and env each become the next program by exec, so the pid spawned below ends up as
    // the tested program's own, and so do its exit status and the kill at the deadline.
    argvStrings = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // libfaketime loaded into setpriv (still root) would make its shared
    // memory root's, which the program cannot open once it is nobody: the
    // clock is set only after the switch, through env.
    if (options.fakeTime) {
      argvStrings.push_back("/usr/bin/env");
      for (auto& e : fakeTimeEnvironment(*options.fakeTime)) argvStrings.push_back(e);
    }
  } else if (options.fakeTime) {
    for (auto& e : fakeTimeEnvironment(*options.fakeTime)) envStrings.push_back(e);
  }
  argvStrings.insert(argvStrings.end(), argvIn.begin(), argvIn.end());
  // argv and envp point into the buffers of argvStrings and envStrings, which must not change
  // until the spawn has returned.
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The program starts with standard input, output and error only, whatever
  // the test harness itself inherited.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string cwd = options.cwd ? options.cwd->string() : std::string();
  // Only the child changes directory, and it does so before the exec, so a relative program path
  // with a slash is found from the new directory.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  // Ignored signals stay ignored across exec, and this function ignores SIGPIPE in the harness
  // further down: without the reset, programs of later runs would inherit that.
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop the child's ends: while it held a write end itself, reading the outputs
  // would never reach their end.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));

  RunResult result;
  size_t written = 0;
  int inFd = inPipe[1];
  // Closing at once gives the program end of file instead of a read that waits.
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // A blocking write of a large input could deadlock: the program stuck on a full output pipe,
    // the harness stuck on a full input pipe.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Writing to a program that has closed its input then fails with EPIPE instead of killing the
  // harness.
  signal(SIGPIPE, SIG_IGN);
  // Runs until both outputs are closed, not until the process ends: a descendant that keeps one
  // open prolongs the run up to the deadline. Unsent input does not keep it going.
  while (outFd >= 0 || errFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast rounds down, so less than a millisecond left counts as expired, and poll never gets
    // a negative timeout, which would mean waiting forever.
    if (left.count() <= 0) {
      result.timedOut = true;
      // The state has to be read before the kill, while the process still shows where it waits.
      result.err += "\n[test harness: killed after " + std::to_string(options.timeout.count()) +
                    " s: " + stateOfProcess(pid) + "]\n";
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    // After EINTR the revents are still the zeros set above, so the loop below does nothing and
    // the next round recomputes the time left.
    if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A failed write only ends the feeding, since a program may exit without reading all its
        // input. After the last byte, closing is what gives the program its end of file.
        if (w < 0 || written == options.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      // A hangup leads here too: read first returns what is left in the pipe, and 0 only once that
      // is drained.
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == outFd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Must follow waitpid: an unreaped process still has its /proc entry, so its segments would be
  // kept.
  removeStaleFakeTimeSegments();
  if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.signal = WTERMSIG(status);
  } else {
    result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

RunResult runProgram(const RunOptions& options) {
  std::vector<std::string> argv{programPath()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return runCommand(argv, options);
}

fs::path recordingInterpreter(const TempDir& dir, const fs::path& log) {
  // Each argument is added with a leading "|" and the first one is stripped: -c and "dir a" become
  // "|-c|dir a", logged as "-c|dir a". The log path stands in single quotes, so it must not
  // contain one.
  return writeScript(dir / "record-interpreter.sh",
                     "# Records how it was called, one call per line; runs nothing.\n"
                     "line=\"\"\n"
                     "for a in \"$@\"; do line=\"$line|$a\"; done\n"
                     "printf '%s\\n' \"${line#|}\" >> '" +
                         log.string() + "'\n");
}

std::string RunFiles::calls() const { return fs::exists(log) ? readFile(log) : ""; }

std::vector<std::string> withComspec(const fs::path& interpreter) {
  return {"COMSPEC=" + interpreter.string()};
}

}  // namespace oblimaru::test
