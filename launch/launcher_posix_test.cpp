// The launcher against real interpreters: small shell scripts in a temporary
// directory, named by COMSPEC, that record how they were called.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/run_signals_posix.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "launch/launcher.h"
#include "tests/support/blackbox.h"
#include "tests/support/emulation.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/fake_console.h"

namespace oblimaru {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::RecordingConsole;
using test::TempDir;
using test::writeFile;

const std::vector<std::string> kHandBackRetake = {"handBack", "retake"};

// Sets or removes one environment variable for the time of a test.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    set(value);
  }
  ~ScopedEnv() { set(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> saved_;
};

// Writes a script into dir with the given mode and returns its path.
fs::path writeScript(const TempDir& dir, const std::string& name, const std::string& text,
                     fs::perms mode = fs::perms::owner_all) {
  const fs::path path = dir / name;
  writeFile(path, text);
  fs::permissions(path, mode);
  return path;
}

// The error number a call raised, 0 for none; anything but a RunError fails.
template <typename F>
int raisedNumber(F&& call) {
  try {
    call();
  } catch (const RunError& error) {
    return error.number();
  }
  return 0;
}

std::string readIfThere(const fs::path& file) { return fs::exists(file) ? readFile(file) : ""; }

// Every test starts with no COMSPEC, and a recording interpreter ready.
class Launcher : public testing::Test {
 protected:
  TempDir dir_;
  fs::path log_ = dir_ / "calls.log";
  fs::path recorder_ = test::recordingInterpreter(dir_, log_);
  ScopedEnv noComspec_{"COMSPEC", std::nullopt};
  RecordingConsole console_;
};

TEST_F(Launcher, CommandReachesInterpreterUnchanged) {
  ScopedEnv comspec("COMSPEC", recorder_.string());
  const std::string exactly124 = "echo " + std::string(119, 'y');
  struct Case {
    std::string command, recorded;
  } const cases[] = {
      {"echo hi", "-c|echo hi"},
      // Shell metacharacters and quotes are the interpreter's to read.
      {"a;b && c | d > e $HOME `x` \"q\" 'r' \\", "-c|a;b && c | d > e $HOME `x` \"q\" 'r' \\"},
      {exactly124, "-c|" + exactly124},
      {"", ""},  // empty: no arguments at all, the interpreter runs interactively
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(log_);
    console_.calls.clear();
    launchCommand(console_, c.command);
    EXPECT_EQ(readIfThere(log_), c.recorded + "\n");
    EXPECT_EQ(console_.calls, kHandBackRetake);
  }
}

TEST_F(Launcher, TooLongOrNulCommandRaises5BeforeHandingBack) {
  ScopedEnv comspec("COMSPEC", recorder_.string());
  for (const std::string& command :
       {"echo " + std::string(120, 'y'), std::string("echo a\0b", 8)}) {
    EXPECT_EQ(raisedNumber([&] { launchCommand(console_, command); }), 5);
  }
  EXPECT_TRUE(console_.calls.empty());
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(Launcher, MemoryRunningOutBeforeTheStartRaises7) {
  // Its path is too long to sit inside a string object: copying it allocates.
  ScopedEnv comspec("COMSPEC", recorder_.string());
  int number = 0;
  try {
    test::FailingAllocations noMemory;
    launchCommand(console_, "echo hi");
  } catch (const RunError& error) {
    number = error.number();
  } catch (...) {
    number = -1;  // anything but a RunError would escape the error trap
  }
  EXPECT_EQ(number, kErrOutOfMemory);
  EXPECT_TRUE(console_.calls.empty());
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(Launcher, ReturnsHowTheCommandEnded) {
  // The interpreter is a script that ends as its command word says.
  const fs::path ending = writeScript(dir_, "ending.sh",
                                      "#!/bin/sh\ncase $2 in\n"
                                      "  exit*) exit \"${2#exit }\" ;;\n"
                                      "  kill*) kill -s \"${2#kill }\" $$ ;;\n"
                                      "esac\n");
  ScopedEnv comspec("COMSPEC", ending.string());
  struct Case {
    const char* command;
    CommandEnd end;
  } cases[] = {
      {"exit 0", {CommandEnd::How::Exited, 0}},
      {"exit 3", {CommandEnd::How::Exited, 3}},
      {"exit 255", {CommandEnd::How::Exited, 255}},
      {"kill TERM", {CommandEnd::How::Signalled, SIGTERM}},
      {"kill KILL", {CommandEnd::How::Signalled, SIGKILL}},
  };
  for (const Case& c : cases) {
    const CommandEnd end = launchCommand(console_, c.command);
    EXPECT_EQ(end.how, c.end.how) << c.command;
    EXPECT_EQ(end.number, c.end.number) << c.command;
  }
}

TEST_F(Launcher, InterpreterIsTheFirstExactComspec) {
  const fs::path otherLog = dir_ / "other.log";
  const fs::path other =
      writeScript(dir_, "other.sh", "#!/bin/sh\necho \"$@\" >> '" + otherLog.string() + "'\n");
  // Set first, so they come before COMSPEC in the environment.
  ScopedEnv longer("COMSPEC2", other.string());
  ScopedEnv lower("comspec", other.string());
  {
    ScopedEnv comspec("COMSPEC", recorder_.string());
    launchCommand(console_, "first");
    EXPECT_EQ(readIfThere(log_), "-c|first\n");
    EXPECT_EQ(readIfThere(otherLog), "");
  }
  // Looked up anew: without COMSPEC the command goes to /bin/sh.
  const fs::path shLog = dir_ / "sh.log";
  launchCommand(console_, "printf sh > '" + shLog.string() + "'");
  EXPECT_EQ(readIfThere(shLog), "sh");
  EXPECT_EQ(readIfThere(otherLog), "");
}

TEST_F(Launcher, InterpreterThatCannotStartRaises5AfterHandBackAndRetake) {
  OBLIMARU_SKIP_UNDER_EMULATION("posix_spawn cannot report a failed exec");
  fs::create_directory(dir_ / "a-directory");
  const std::string shebang = "#!/bin/sh\ntrue\n";
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"empty", ""},
      {"missing", (dir_ / "no-such-interpreter").string()},
      {"directory", (dir_ / "a-directory").string()},
      // Not executable by anyone: exec refuses it even to root.
      {"mode 0644", writeScript(dir_, "plain.sh", shebang,
                                fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read)
                        .string()},
      {"no program format", writeScript(dir_, "garbage",
                                        "\x7F"
                                        "ELF-not-really\n")
                                .string()},
      {"a file as a directory", (dir_ / "plain.sh" / "sh").string()},
      {"missing script interpreter",
       writeScript(dir_, "bad-shebang.sh", "#!/no/such/shell\n").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    console_.calls.clear();
    ScopedEnv comspec("COMSPEC", c.path);
    EXPECT_EQ(raisedNumber([&] { launchCommand(console_, "echo hi"); }), 5);
    EXPECT_EQ(console_.calls, kHandBackRetake);
  }
}

TEST_F(Launcher, FailingOrKilledInterpreterIsNoFailure) {
  const std::string scripts[] = {
      "#!/bin/sh\nexit 3\n",
      "#!/bin/sh\nkill -KILL $$\n",
      "#!/bin/sh\nkill -SEGV $$\n",
  };
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    console_.calls.clear();
    ScopedEnv comspec("COMSPEC", writeScript(dir_, "interp.sh", script).string());
    EXPECT_EQ(raisedNumber([&] { launchCommand(console_, "whatever"); }), 0);
    EXPECT_EQ(console_.calls, kHandBackRetake);
  }
}

volatile sig_atomic_t handledSignals = 0;
extern "C" void countSignal(int) { handledSignals = handledSignals + 1; }

// Installs countSignal for one signal, without SA_RESTART so that a blocking
// call it interrupts fails with EINTR; the old disposition comes back after.
class CountingHandler {
 public:
  explicit CountingHandler(int signal) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal_, &action, &saved_);
  }
  ~CountingHandler() { sigaction(signal_, &saved_, nullptr); }
  CountingHandler(const CountingHandler&) = delete;
  CountingHandler& operator=(const CountingHandler&) = delete;

 private:
  int signal_;
  struct sigaction saved_ {};
};

TEST_F(Launcher, InterruptsAreIgnoredWhileTheCommandRunsAndRestoredAfter) {
  CountingHandler onInt(SIGINT);
  CountingHandler onQuit(SIGQUIT);
  // The command's Ctrl-C and Ctrl-\ reach the launcher too; here the
  // interpreter sends them to its parent directly.
  ScopedEnv comspec("COMSPEC", writeScript(dir_, "interrupt.sh",
                                           "#!/bin/sh\nkill -INT $PPID\nkill -QUIT $PPID\n"
                                           "sleep 0.1\n")
                                   .string());
  handledSignals = 0;
  launchCommand(console_, "x");
  EXPECT_EQ(handledSignals, 0);
  // The run's own handlers are back.
  kill(getpid(), SIGINT);
  kill(getpid(), SIGQUIT);
  EXPECT_EQ(handledSignals, 2);
}

TEST_F(Launcher, WaitSurvivesInterruptedWait) {
  CountingHandler onUsr1(SIGUSR1);
  const fs::path done = dir_ / "done";
  ScopedEnv comspec("COMSPEC", writeScript(dir_, "usr1.sh",
                                           "#!/bin/sh\nkill -USR1 $PPID\nsleep 0.3\n"
                                           "printf done > '" +
                                               done.string() + "'\n")
                                   .string());
  handledSignals = 0;
  launchCommand(console_, "x");
  EXPECT_EQ(handledSignals, 1);
  // Returned only once the interpreter had ended.
  EXPECT_EQ(readIfThere(done), "done");
}

// The hexadecimal signal set of one line ("SigIgn:\t...") of /proc/PID/status.
unsigned long long statusMask(const std::string& status, const std::string& key) {
  const size_t at = status.find(key + ":");
  if (at == std::string::npos) return ~0ull;
  size_t start = at + key.size() + 1;
  while (start < status.size() && (status[start] == ' ' || status[start] == '\t')) ++start;
  size_t end = start;
  while (end < status.size() && std::isxdigit(static_cast<unsigned char>(status[end]))) ++end;
  if (end == start) return ~0ull;
  return std::stoull(status.substr(start, end - start), nullptr, 16);
}

// The run's signals, whose dispositions the run may change.
const int kRunSignals[] = {SIGINT,  SIGQUIT, SIGPIPE, SIGTERM, SIGHUP,
                           SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH};

TEST_F(Launcher, InterpreterGetsDefaultSignalsAndEmptyMask) {
  // The launcher with all of the run's signals ignored, and two blocked.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved[std::size(kRunSignals)];
  for (std::size_t i = 0; i < std::size(kRunSignals); ++i) {
    sigaction(kRunSignals[i], &ignore, &saved[i]);
  }
  sigset_t block, savedMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGWINCH);
  sigprocmask(SIG_BLOCK, &block, &savedMask);

  // Perl, not a shell: dash clears its signal mask when it starts.
  const fs::path status = dir_ / "status";
  const std::string observer =
      "#!/usr/bin/perl\nopen(my $in, '<', '/proc/self/status');\n"
      "open(my $out, '>', '" +
      status.string() + "');\nprint {$out} <$in>;\n";
  ScopedEnv comspec("COMSPEC", writeScript(dir_, "status.pl", observer).string());
  launchCommand(console_, "x");

  sigprocmask(SIG_SETMASK, &savedMask, nullptr);
  for (std::size_t i = 0; i < std::size(kRunSignals); ++i) {
    sigaction(kRunSignals[i], &saved[i], nullptr);
  }

  // Only the run's signals, and of them only those this process did not
  // inherit as ignored: those stay ignored for the command.
  unsigned long long runSignals = 0;
  for (int signal : kRunSignals) {
    if (!inheritedIgnored(signal)) runSignals |= 1ull << (signal - 1);
  }
  const std::string text = readIfThere(status);
  EXPECT_EQ(statusMask(text, "SigIgn") & runSignals, 0u) << text;
  EXPECT_EQ(statusMask(text, "SigBlk"), 0u) << text;
}

// The descriptors open in this process: number and whether exec keeps it.
std::set<int> openDescriptors(bool inheritableOnly) {
  std::set<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  const int own = dirfd(d);
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd == own) continue;
    if (inheritableOnly && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) continue;
    fds.insert(fd);
  }
  closedir(d);
  return fds;
}

TEST_F(Launcher, CommandSeesNoDescriptorOfTheRun) {
  // A descriptor of the run's own, opened close-on-exec as the run opens its files.
  const fs::path runFile = dir_ / "environment-file";
  writeFile(runFile, "x");
  const int runFd = open(runFile.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(runFd, 0);

  // ls, exec'd in the interpreter's place, lists what the interpreter got,
  // plus the descriptor of the directory it reads.
  const fs::path listing = dir_ / "fds";
  ScopedEnv comspec(
      "COMSPEC", writeScript(dir_, "fds.sh",
                             "#!/bin/sh\nexec ls -l /proc/self/fd > '" + listing.string() + "'\n")
                     .string());
  const std::set<int> before = openDescriptors(false);
  const std::set<int> inheritable = openDescriptors(true);
  // A command with Japanese text, so the conversion path runs too under UTF-8.
  launchCommand(console_, "\x83\x5C\x95\x5C");
  const std::set<int> after = openDescriptors(false);
  close(runFd);

  std::set<int> seen;
  const std::string text = readIfThere(listing);
  // ls -l lines: "... NUMBER -> TARGET".
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const size_t number = line.rfind(' ', arrow - 1) + 1;
    const std::string target = line.substr(arrow + 4);
    EXPECT_NE(target, runFile.string());
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;  // ls's own
    seen.insert(std::stoi(line.substr(number, arrow - number)));
  }
  // 0, 1 and 2, and whatever this process itself inherited without
  // close-on-exec (as under system(), those are not the run's to close).
  std::set<int> expected = inheritable;
  expected.insert(1);  // the listing itself
  EXPECT_EQ(seen, expected) << text;
  EXPECT_EQ(after, before) << "the launcher left a descriptor open";
}

TEST_F(Launcher, LaunchDueRunsEachOccurrenceAndStopsAtTheFirstFailure) {
  ScopedEnv comspec("COMSPEC", recorder_.string());
  const std::string monday = "\x8C\x8E";  // 月
  auto entry = [](std::vector<std::string> fields, std::string command) {
    ScheduleEntry e;
    e.fields = std::move(fields);
    e.fields.push_back("*");
    e.markerIndex = static_cast<int>(e.fields.size());
    e.command = std::move(command);
    return e;
  };
  const EntryList entries = {
      entry({}, "daily"),
      entry({"12"}, "not today"),
      entry({"05", monday}, "twice"),
      entry({}, std::string(125, 'z')),  // too long: ends the launching
      entry({}, "never"),
  };
  InterpreterLauncher launcher;
  EXPECT_EQ(raisedNumber([&] { launchDue(console_, launcher, entries, "05", monday); }), 5);
  EXPECT_EQ(readIfThere(log_), "-c|daily\n-c|twice\n-c|twice\n");
  EXPECT_EQ(console_.calls, (std::vector<std::string>{"handBack", "retake", "handBack", "retake",
                                                      "handBack", "retake"}));
}

// The locale decides once per process, from the user's environment, so each
// case runs in a fresh process: the death test re-executes this program.
int charsetCase(const char* locale, const std::string& command, const std::string& expected) {
  setenv("LC_ALL", locale, 1);
  TempDir dir;
  const fs::path log = dir / "calls.log";
  setenv("COMSPEC", test::recordingInterpreter(dir, log).c_str(), 1);
  RecordingConsole console;
  launchCommand(console, command);
  const std::string recorded = readIfThere(log);
  if (recorded == "-c|" + expected + "\n") return 0;
  std::fprintf(stderr, "recorded: %s\n", recorded.c_str());
  return 1;
}

TEST(LauncherCharsetDeathTest, CommandIsConvertedOnlyUnderUtf8) {
  OBLIMARU_SKIP_UNDER_EMULATION("a death test cannot start the test program again");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // ソ (83 5C) and 表 (95 5C) end in a backslash byte; 85 40 has no mapping.
  const std::string command = "echo \x83\x5C\x95\x5C \x85\x40";
  EXPECT_EXIT(std::exit(charsetCase("C.UTF-8", command, "echo \u30BD\u8868 \x85\x40")),
              testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(charsetCase("C", command, command)), testing::ExitedWithCode(0), "");
}

// An interpreter its owner may run but the user may not (root may run
// anything with an execute bit, so the case drops to nobody when root).
int notTheUsersCase(const fs::path& dir) {
  const bool root = geteuid() == 0;
  const fs::path script = dir / "owners-only.sh";
  writeFile(script, "#!/bin/sh\ntrue\n");
  fs::permissions(script, root ? fs::perms::owner_all : fs::perms::group_all);
  if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return 98;
  setenv("COMSPEC", script.c_str(), 1);
  RecordingConsole console;
  const int number = raisedNumber([&] { launchCommand(console, "x"); });
  return console.calls == kHandBackRetake ? number : 99;
}

TEST(LauncherPermissionDeathTest, InterpreterNotExecutableByTheUserRaises5) {
  OBLIMARU_SKIP_UNDER_EMULATION("posix_spawn cannot report a failed exec");
  TempDir dir;
  EXPECT_EXIT(std::_Exit(notTheUsersCase(dir.path())), testing::ExitedWithCode(5), "");
}

// Starting fails for lack of processes: an unprivileged user whose process
// limit is reached (root ignores the limit, so drop to nobody first).
int processLimitCase() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 98;
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) return 97;
  setenv("COMSPEC", "/bin/true", 1);
  RecordingConsole console;
  const int number = raisedNumber([&] { launchCommand(console, "x"); });
  return console.calls == kHandBackRetake ? number : 99;
}

// Starting fails for lack of memory: no new mapping fits under the address
// space limit, so the child's stack cannot be made.
int memoryLimitCase() {
  setenv("COMSPEC", "/bin/true", 1);
  RecordingConsole console;
  console.calls.reserve(8);
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) return 98;
  std::fclose(statm);
  const rlim_t size = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const rlimit limit{size, size};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 97;
  const int number = raisedNumber([&] { launchCommand(console, "x"); });
  return console.calls == kHandBackRetake ? number : 99;
}

TEST(LauncherLimitsDeathTest, ProcessLimitRaises7) {
  EXPECT_EXIT(std::_Exit(processLimitCase()), testing::ExitedWithCode(7), "");
}

// GCC says so by __SANITIZE_ADDRESS__, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define OBLIMARU_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OBLIMARU_TEST_ADDRESS_SANITIZER 1
#endif
#endif

TEST(LauncherLimitsDeathTest, MemoryLimitRaises7) {
#if defined(OBLIMARU_TEST_ADDRESS_SANITIZER)
  GTEST_SKIP() << "AddressSanitizer itself needs new mappings under the limit";
#endif
  OBLIMARU_SKIP_UNDER_EMULATION("the emulator reserves the whole address space (RLIMIT_AS)");
  EXPECT_EXIT(std::_Exit(memoryLimitCase()), testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace oblimaru
