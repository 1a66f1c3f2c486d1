/*
 * Runs a process on the slave side of a pseudo-terminal while the test plays the terminal on the
 * master side. The constructor opens both ends, then either spawn or runJob starts the process,
 * and pump does the rest: it collects output, answers cursor queries and notices the process's
 * end. The waiting methods are loops over pump, so output_ and exited_ change only while one of
 * them runs. The slave stays open here throughout, because the modes, the unread input and
 * waitExit's end mark all go through it.
 */
#include "tests/support/pty_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/wait.h"

extern char** environ;

namespace oblimaru::test {

namespace {

using Clock = std::chrono::steady_clock;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("pty: ") + what);
}

void setEntry(const std::string& entry) {
  const auto equals = entry.find('=');
  setenv(entry.substr(0, equals).c_str(),
         equals == std::string::npos ? "" : entry.c_str() + equals + 1, 1);
}

}  // namespace

Pty::Pty(int columns, int rows) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  require(master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0, "posix_openpt");
  char name[128];
  require(ptsname_r(master_, name, sizeof name) == 0, "ptsname_r");
  slaveName_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  require(slave_ >= 0, "open the slave");
  resize(columns, rows);
  tcgetattr(slave_, &initial_);
}

// The job is killed apart from its leader, since after runJob they are two processes and the
// leader's death need not end the job. Once exited_ is set the pid has been reaped and may belong
// to another process, so nothing is signalled.
Pty::~Pty() {
  if (process_ > 0 && !exited_) {
    if (job_ > 0) kill(job_, SIGKILL);
    kill(process_, SIGKILL);
    waitpid(process_, nullptr, 0);
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void Pty::spawn(const std::vector<std::string>& argvText, const std::vector<std::string>& env) {
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // An inherited entry left in place would stand before the one added below, and a lookup
    // normally stops at the first match.
    if (name == "LANG" || name == "LC_ALL" || name == "TERM" || name == "COMSPEC") continue;
    envText.push_back(entry);
  }
  envText.insert(envText.end(), {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color"});
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<std::string> args = argvText;
  // These pointers borrow the strings in args and envText, so neither vector may change until
  // posix_spawn has returned.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In a session of its own, the first terminal it opens becomes its
  // controlling terminal.
  posix_spawn_file_actions_addopen(&actions, 0, slaveName_.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the signal mask survive an exec, so without these two settings the program
  // would inherit the test runner's.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  started_ = Clock::now();
  const int failed = posix_spawn(&process_, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  require(failed == 0, "posix_spawn");
  job_ = process_;
}

void Pty::runJob(const std::function<int()>& body, const JobOptions& options) {
  int pidPipe[2], inPipe[2], outPipe[2];
  require(pipe2(pidPipe, O_CLOEXEC) == 0 && pipe2(inPipe, O_CLOEXEC) == 0 &&
              pipe2(outPipe, O_CLOEXEC) == 0,
          "pipe2");
  // Closed before the fork, so that no process holds a read end and the job's writes really fail.
  close(outPipe[0]);  // a reader that has gone away
  started_ = Clock::now();
  process_ = fork();
  require(process_ >= 0, "fork");
  if (process_ == 0) {
    // Only the test keeps the far ends: standard input must see its end.
    close(inPipe[1]);
    close(pidPipe[0]);
    close(master_);
    close(slave_);
    setsid();
    const int tty = open(slaveName_.c_str(), O_RDWR);
    ioctl(tty, TIOCSCTTY, 0);
    const pid_t job = fork();
    if (job == 0) {
      // Both the job and its leader set the group, because either may run first and tcsetpgrp
      // needs the group to exist.
      setpgid(0, 0);
      // Waits up to 200 times 10 ms, about 2 seconds, to become the foreground group; a background
      // job that reads the terminal would be stopped by SIGTTIN.
      for (int i = 0; i < 200 && tcgetpgrp(tty) != getpgrp(); ++i) usleep(10000);
      dup2(options.pipeInput ? inPipe[0] : tty, STDIN_FILENO);
      dup2(options.outputToClosedPipe ? outPipe[1] : tty, STDOUT_FILENO);
      for (const std::string& entry : options.env) setEntry(entry);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      int status = 70;
      try {
        status = body();
      } catch (...) {
      }
      // Skips the exit handlers and buffered output that the fork copied from the test.
      _exit(status);
    }
    setpgid(job, job);
    tcsetpgrp(tty, job);
    // Sent after tcsetpgrp, so runJob does not return before the leader has tried to put the job
    // in the foreground. A failed fork sends -1, which the parent's job_ check rejects.
    if (write(pidPipe[1], &job, sizeof job) != sizeof job) _exit(71);
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    // A job killed by SIGKILL (9) makes the leader exit with 137, so status() shows an ordinary
    // exit and exitCode() passes 137 through.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  // With this copy open, the read below would never see the pipe's end if the leader died before
  // writing.
  close(pidPipe[1]);
  close(inPipe[0]);
  close(outPipe[1]);
  if (read(pidPipe[0], &job_, sizeof job_) != sizeof job_) job_ = -1;
  close(pidPipe[0]);
  const std::string input = options.pipeInput.value_or("");
  const bool written = input.empty() || write(inPipe[1], input.data(), input.size()) ==
                                            static_cast<ssize_t>(input.size());
  close(inPipe[1]);
  require(job_ > 0 && written, "start the job");
}

void Pty::send(std::string_view bytes) {
  require(write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "write to the terminal");
}

void Pty::resize(int columns, int rows) {
  winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
  ioctl(master_, TIOCSWINSZ, &size);
}

void Pty::pump(std::chrono::milliseconds time) {
  const auto until = Clock::now() + time;
  do {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) output_.append(buf, static_cast<size_t>(n));
    }
    for (size_t at; (at = output_.find("\x1b[6n", scanned_)) != std::string::npos;) {
      // Moves only past whole queries, so one split between two reads is still found once its last
      // byte arrives.
      scanned_ = at + 4;
      const int query = queries_++;
      // An unanswered query is still counted and passed over for good; a reply set later does not
      // reach back to it.
      if (!reply_) continue;
      if (const auto position = reply_(query)) {
        due_.emplace_back(
            Clock::now() + (delay_ ? delay_(query) : std::chrono::milliseconds(0)),
            "\x1b[" + std::to_string(position->row) + ";" + std::to_string(position->column) + "R");
      }
    }
    // Only the front is looked at, so answers leave in query order: if query 0 is delayed 200 ms
    // and query 1 not at all, answer 1 waits behind answer 0.
    while (!due_.empty() && due_.front().first <= Clock::now()) {
      send(due_.front().second);
      due_.erase(due_.begin());
    }
    reap();
  } while (Clock::now() < until);
}

bool Pty::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test::waitUntil(done, timeout, [this] { pump(); });
}

bool Pty::waitFor(std::string_view text, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return output_.find(text) != std::string::npos; }, timeout);
}

bool Pty::waitExit(std::chrono::milliseconds timeout) {
  if (!waitUntil([this] { return exited_; }, timeout)) {
    pump(std::chrono::milliseconds(50));  // what came, for the failure's message
    return false;
  }
  // What the process wrote is queued in the terminal before a mark the test
  // writes on the slave side after its end, so once the mark has been read
  // the output is whole, however long the reading of a large output takes.
  static constexpr std::string_view kMark = "\x01\x02\x03\x04";
  // Searching from here keeps the same bytes in earlier output from being taken for the mark.
  const std::size_t from = output_.size();
  require(write(slave_, kMark.data(), kMark.size()) == static_cast<ssize_t>(kMark.size()),
          "write the end mark");
  std::size_t at = std::string::npos;
  require(waitUntil([&] { return (at = output_.find(kMark, from)) != std::string::npos; },
                    std::chrono::seconds(30)),
          "read the end mark");
  output_.erase(at, kMark.size());
  return true;
}

// Meaningful only once exited() holds: until then status_ is 0, which reads as exit status 0.
int Pty::exitCode() const {
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

termios Pty::modes() const {
  termios now{};
  tcgetattr(slave_, &now);
  return now;
}

std::string Pty::leftoverInput() {
  const termios before = modes();
  termios raw = before;
  // In canonical mode a line not yet ended would stay hidden from read.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With both values 0, read returns at once when nothing is waiting, which ends the loop below.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // TCSANOW keeps the pending input, where TCSAFLUSH would discard it.
  tcsetattr(slave_, TCSANOW, &raw);
  std::string left;
  char buf[256];
  for (ssize_t n; (n = read(slave_, buf, sizeof buf)) > 0;) {
    left.append(buf, static_cast<size_t>(n));
  }
  tcsetattr(slave_, TCSANOW, &before);
  return left;
}

void Pty::reap() {
  if (exited_ || process_ <= 0) return;
  int status = 0;
  if (waitpid(process_, &status, WNOHANG) == process_) {
    exited_ = true;
    status_ = status;
  }
}

}  // namespace oblimaru::test
