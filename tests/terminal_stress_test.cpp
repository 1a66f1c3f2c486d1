// The terminal under stress, with the real program on a real terminal (tmux,
// or a pseudo-terminal of the test's own that never answers): signals while
// the run waits for a key, a hang-up while a command runs, a stop and fg, a
// resize, and a cursor query nobody answers. Each time the terminal comes
// back as the user had it (echo, canonical mode, cursor shown, autowrap on,
// the full scroll region), nothing hangs, and no stray reply reaches the shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/blackbox.h"
#include "tests/support/fault_shim.h"
#include "tests/support/pty_posix.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kDayFile = "1995-03-04\r\n00\r\n*,echo daily\r\n";
const char* const kUsagePrompt = "何かキーを押して下さい";
const char* const kReportPrompt = "何かキーを押してください";

// True when text holds "[digits;digits" followed by `final` at some place.
bool holdsNumberPair(const std::string& text, const std::string& prefix, char final) {
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    size_t i = at + prefix.size();
    auto digits = [&] {
      const size_t start = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      return i > start;
    };
    if (digits() && i < text.size() && text[i++] == ';' && digits() && i < text.size() &&
        text[i] == final) {
      return true;
    }
  }
  return false;
}

// A cursor position reply ("[12;1R") shown on the screen.
bool holdsCursorReply(const std::string& screen) { return holdsNumberPair(screen, "[", 'R'); }
// A scroll region set ("ESC[1;24r") in a byte stream.
bool holdsRegionSet(const std::string& bytes) { return holdsNumberPair(bytes, "\x1b[", 'r'); }

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string contentOf(const fs::path& file) { return fs::exists(file) ? readFile(file) : ""; }

// An interpreter that records its call and its process id, then waits until
// the test opens the release FIFO. It never runs the command it is given.
fs::path blockingInterpreter(const TempDir& temp) {
  fs::path script = temp / "blocking-interpreter.sh";
  const std::string dir = temp.path().string();
  writeFile(script,
            "#!/bin/sh\n"
            "printf '%s\\n' \"$*\" >> '" +
                dir +
                "/calls.log'\n"
                "echo $$ > '" +
                dir +
                "/command.pid'\n"
                "read _ < '" +
                dir + "/release'\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  return script;
}

void releaseWaiting(const fs::path& fifo) {
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

// A process that has ended: gone, or a zombie nobody has reaped yet.
// The process sleeps in ppoll (the console's wait for a key), past the
// prompt's pause and its drop of keys typed before it.
bool waitingInPoll(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return in >> number && number == SYS_ppoll;
}

bool ended(pid_t pid) {
  const char state = processState(pid);
  return state == '\0' || state == 'Z';
}

// The local-mode flags stty reports for a terminal ("icanon", "-echo", ...).
std::set<std::string> sttyFlags(const std::string& tty) {
  RunResult r = runCommand({"stty", "-a", "-F", tty}, {});
  std::set<std::string> flags;
  std::string text = r.out;
  std::replace(text.begin(), text.end(), ';', ' ');
  std::istringstream words(text);
  for (std::string w; words >> w;) flags.insert(w);
  return flags;
}

// ---------------------------------------------------------------------------
// Runs in tmux. The program is started as `sh -c 'echo $$ > pid; exec
// oblimaru ...'`, so the test knows its process id, and the shell writes its
// exit status to a file afterwards.

class TmuxStress : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path work = temp / "work";
  fs::path file = work / "daily.env";
  fs::path pidFile = temp / "program.pid";
  fs::path rcFile = temp / "rc";
  fs::path calls = temp / "calls.log";
  fs::path commandPid = temp / "command.pid";
  fs::path fifo = temp / "release";
  fs::path interpreter = blockingInterpreter(temp);
  TmuxSession tmux{80, 25, {"COMSPEC=" + interpreter.string()}};

  void SetUp() override {
    fs::create_directories(work);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  }

  void TearDown() override {
    // Whatever still waits on the FIFO goes now.
    for (int i = 0; i < 5; ++i) releaseWaiting(fifo);
  }

  // env: assignments for this run only, in front of the command.
  void start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    fs::remove(pidFile);
    std::string inner =
        "echo $$ > " + shellQuote(pidFile.string()) + "; exec " + shellQuote(programPath());
    for (const auto& a : args) inner += " " + shellQuote(a);
    std::string line;
    // NAME='value': a quoted name would not be an assignment.
    for (const auto& e : env) {
      const auto eq = e.find('=');
      line += e.substr(0, eq + 1) + shellQuote(e.substr(eq + 1)) + " ";
    }
    tmux.typeLine(line + "sh -c " + shellQuote(inner));
  }

  pid_t programPid() {
    EXPECT_TRUE(waitUntil([&] { return !contentOf(pidFile).empty(); }, 5s));
    return static_cast<pid_t>(std::stol(contentOf(pidFile)));
  }

  // The exit status the shell saw (128 + n for a signal), once the run has
  // ended. Asked of the shell afterwards ("$?"), since a shell abandons the
  // rest of a command line whose program was ended by SIGINT, and goes on
  // with it when the program stops.
  std::optional<int> exitStatus(std::chrono::milliseconds timeout = 10s) {
    const pid_t pid = programPid();
    if (!waitUntil([&] { return ended(pid); }, timeout)) return std::nullopt;
    fs::remove(rcFile);
    tmux.typeLine("echo \"rc=$?\" > " + shellQuote(rcFile.string()));
    if (!waitUntil([&] { return contentOf(rcFile).find('\n') != std::string::npos; }, 5s)) {
      return std::nullopt;
    }
    return std::stoi(contentOf(rcFile).substr(3));
  }

  std::string tty() { return tmux.paneValue("#{pane_tty}"); }

  // The run owns the terminal: keys unechoed one at a time, signals off, the
  // cursor hidden, autowrap off.
  bool takenOver() {
    std::set<std::string> flags = sttyFlags(tty());
    return flags.count("-icanon") && flags.count("-echo") && flags.count("-isig") &&
           tmux.paneValue("#{cursor_flag} #{wrap_flag}") == "0 0";
  }

  void expectRestored(const std::string& when) {
    SCOPED_TRACE(when);
    const int rows = std::stoi(tmux.paneValue("#{pane_height}"));
    EXPECT_EQ(tmux.paneValue("#{cursor_flag}"), "1") << "the cursor stays hidden";
    EXPECT_EQ(tmux.paneValue("#{wrap_flag}"), "1") << "autowrap stays off";
    EXPECT_EQ(tmux.paneValue("#{scroll_region_upper},#{scroll_region_lower}"),
              "0," + std::to_string(rows - 1))
        << "the scroll region is not the full screen";
    std::set<std::string> flags = sttyFlags(tty());
    for (const char* flag : {"icanon", "echo", "isig"}) {
      EXPECT_TRUE(flags.count(flag)) << flag << " not restored";
    }
  }

  // The shell takes the next command line as typed: no reply bytes in front.
  void expectShellClean() {
    tmux.typeLine("echo MARK-$((6*7))");
    EXPECT_TRUE(tmux.waitFor("MARK-42\n", 5s)) << tmux.capture();
    const std::string screen = tmux.capture();
    EXPECT_EQ(screen.find("not found"), std::string::npos) << screen;
    EXPECT_FALSE(holdsCursorReply(screen)) << screen;
  }
};

// Where the run waits for a key, and how it got there.
struct WaitPoint {
  const char* name;
  bool fatalReport;  // the fatal report's key prompt, else the usage screen
};

struct SignalCell {
  int signal;
  const char* signalName;
  WaitPoint at;
};

const SignalCell kSignalCells[] = {
    {SIGTERM, "SIGTERM", {"UsageScreen", false}},
    {SIGHUP, "SIGHUP", {"UsageScreen", false}},
    {SIGTERM, "SIGTERM", {"FatalReportPrompt", true}},
    {SIGHUP, "SIGHUP", {"FatalReportPrompt", true}},
    {SIGINT, "SIGINT", {"UsageScreen", false}},
};

class SignalWhileWaiting : public TmuxStress, public ::testing::WithParamInterface<SignalCell> {};

TEST_P(SignalWhileWaiting, HandsTheTerminalBackAndEndsByThatSignal) {
  const SignalCell& c = GetParam();
  if (c.at.fatalReport) {
    // A directory that is not there: the rewrite cannot create the file (76).
    start({(work / "missing" / "daily.env").string()});
    ASSERT_TRUE(tmux.waitFor(kReportPrompt)) << tmux.capture();
    ASSERT_NE(tmux.capture().find("(ERR=76)"), std::string::npos) << tmux.capture();
  } else {
    start({});
    ASSERT_TRUE(tmux.waitFor(kUsagePrompt)) << tmux.capture();
  }
  const pid_t pid = programPid();
  ASSERT_TRUE(waitUntil([&] { return takenOver(); }, 3s)) << "the run never took the terminal";
  ASSERT_EQ(::kill(pid, c.signal), 0);
  std::optional<int> rc = exitStatus();
  ASSERT_TRUE(rc) << "the run did not end: " << tmux.capture();
  EXPECT_EQ(*rc, 128 + c.signal) << "the run did not end by " << c.signalName;
  expectRestored("after the signal");
  expectShellClean();
}

INSTANTIATE_TEST_SUITE_P(Cells, SignalWhileWaiting, ::testing::ValuesIn(kSignalCells),
                         [](const auto& cell) {
                           return std::string(cell.param.signalName) + "_" + cell.param.at.name;
                         });

// Ctrl-S and Ctrl-Q are keys like any other while the run waits for one:
// flow control is off in the run's input mode (so Ctrl-S freezes nothing),
// and the hand-back gives the user's back.
struct FlowKeyCell {
  const char* key;  // tmux's name
  WaitPoint at;
};

const FlowKeyCell kFlowKeyCells[] = {
    {"C-s", {"UsageScreen", false}},
    {"C-q", {"UsageScreen", false}},
    {"C-s", {"FatalReportPrompt", true}},
    {"C-q", {"FatalReportPrompt", true}},
};

class FlowControlKey : public TmuxStress, public ::testing::WithParamInterface<FlowKeyCell> {};

TEST_P(FlowControlKey, EndsTheWaitAndTheUsersFlowControlComesBack) {
  const FlowKeyCell& c = GetParam();
  ASSERT_TRUE(sttyFlags(tty()).count("ixon")) << "the pane starts with flow control on";
  if (c.at.fatalReport) {
    start({(work / "missing" / "daily.env").string()});
    ASSERT_TRUE(tmux.waitFor(kReportPrompt)) << tmux.capture();
  } else {
    start({});
    ASSERT_TRUE(tmux.waitFor(kUsagePrompt)) << tmux.capture();
  }
  ASSERT_TRUE(waitUntil([&] { return takenOver(); }, 3s)) << "the run never took the terminal";
  EXPECT_TRUE(sttyFlags(tty()).count("-ixon")) << "flow control on while the run waits";
  const pid_t pid = programPid();
  ASSERT_TRUE(waitUntil([&] { return waitingInPoll(pid); }, 5s)) << "never waited for the key";
  tmux.sendKeys(c.key);
  std::optional<int> rc = exitStatus();
  ASSERT_TRUE(rc) << c.key << " did not end the wait: " << tmux.capture();
  EXPECT_EQ(*rc, 0);
  expectRestored("after the key");
  EXPECT_TRUE(sttyFlags(tty()).count("ixon")) << "the user's flow control is not back";
  expectShellClean();
}

INSTANTIATE_TEST_SUITE_P(Keys, FlowControlKey, ::testing::ValuesIn(kFlowKeyCells),
                         [](const auto& cell) {
                           return std::string(cell.param.key[2] == 's' ? "CtrlS" : "CtrlQ") + "_" +
                                  cell.param.at.name;
                         });

// An ending signal while the rewrite writes (the shim holds its first write):
// the signal is held until the new file is in place, then ends the run: the
// terminal handed back, the day recorded, no temporary file left, and the
// next run ends quietly.
using RewriteCell = std::tuple<int, const char*>;  // signal, mode

class SignalDuringTheRewrite : public TmuxStress,
                               public ::testing::WithParamInterface<RewriteCell> {};

TEST_P(SignalDuringTheRewrite, LeavesTheOldFileWholeAndTheTerminalRestored) {
  const auto& [signal, mode] = GetParam();
  writeFile(file, kDayFile);
  const fs::path faultLog = temp / "faults.log";
  std::vector<std::string> env =
      faultEnvironment({work, "write:1:DELAY5000", faultLog, "oblimaru", std::nullopt});
  start({file.string(), mode}, env);
  const pid_t pid = programPid();
  auto writing = [&] {
    releaseWaiting(fifo);  // the launch-first mode runs its command first
    for (const FaultEvent& e : readFaultLog(faultLog)) {
      if (e.op == "write" && e.action == "DELAY5000") return true;
    }
    return false;
  };
  ASSERT_TRUE(waitUntil(writing, 10s)) << "the rewrite never wrote: " << tmux.capture();
  ASSERT_EQ(::kill(pid, signal), 0);
  std::optional<int> rc = exitStatus(10s);
  ASSERT_TRUE(rc) << "the run did not end: " << tmux.capture();
  EXPECT_EQ(*rc, 128 + signal);
  EXPECT_EQ(readFile(file), today() + "\r\n00\r\n*,echo daily\r\n") << "the day is not recorded";
  for (const auto& entry : fs::directory_iterator(work)) {
    EXPECT_EQ(entry.path(), file) << "left behind";
  }
  expectRestored("after a signal during the rewrite");
  expectShellClean();

  RunOptions options;
  options.args = {file.string(), mode};
  options.env = withComspec(recordingInterpreter(temp, temp / "next-calls.log"));
  RunResult next = runProgram(options);
  EXPECT_EQ(next.exitStatus, 0);
  EXPECT_EQ(readFile(file), today() + "\r\n00\r\n*,echo daily\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cells, SignalDuringTheRewrite,
                         ::testing::Combine(::testing::Values(SIGTERM, SIGHUP),
                                            ::testing::Values("LJ", "LS")),
                         [](const auto& cell) {
                           return std::string(std::get<0>(cell.param) == SIGTERM ? "SIGTERM"
                                                                                 : "SIGHUP") +
                                  "_" + std::get<1>(cell.param);
                         });

// The same signal with no terminal at all (the timer's and the login
// script's redirected run): the run has no handler for it, so the held
// signal ends the run by its default action only once the new file is in
// place. While the rewrite is held, the ending signals are blocked and not
// caught.
struct RedirectedRewriteCell {
  int signal;
  const char* mode;
};

void PrintTo(const RedirectedRewriteCell& cell, std::ostream* os) {
  *os << sigabbrev_np(cell.signal) << " " << cell.mode;
}

class SignalDuringTheRedirectedRewrite : public ::testing::TestWithParam<RedirectedRewriteCell> {};

// One bit per signal in the masks of /proc/PID/status ("SigBlk:", "SigCgt:").
bool maskHolds(pid_t pid, const std::string& field, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) {
      return (std::stoull(line.substr(field.size()), nullptr, 16) >> (signal - 1)) & 1;
    }
  }
  return false;
}

TEST_P(SignalDuringTheRedirectedRewrite, EndsTheRunAfterTheNewFileIsInPlace) {
  const auto& [signal, mode] = GetParam();
  TempDir temp;
  const fs::path work = temp / "work";
  const fs::path file = work / "daily.env";
  const fs::path pidFile = temp / "program.pid";
  const fs::path faultLog = temp / "faults.log";
  fs::create_directories(work);
  writeFile(file, kDayFile);

  RunOptions options;
  options.env = faultEnvironment({work, "write:1:DELAY3000", faultLog, "oblimaru", std::nullopt});
  for (const std::string& e : withComspec(recordingInterpreter(temp, temp / "calls.log"))) {
    options.env.push_back(e);
  }
  const std::string inner = "echo $$ > " + shellQuote(pidFile.string()) + "; exec " +
                            shellQuote(programPath()) + " " + shellQuote(file.string()) + " " +
                            mode;
  RunResult result;
  std::thread run([&] { result = runCommand({"sh", "-c", inner}, options); });
  auto writing = [&] {
    for (const FaultEvent& e : readFaultLog(faultLog)) {
      if (e.op == "write" && e.action == "DELAY3000") return true;
    }
    return false;
  };
  const bool held = waitUntil(writing, 10s);
  pid_t pid = 0;
  if (held) {
    pid = static_cast<pid_t>(std::stol(contentOf(pidFile)));
    EXPECT_TRUE(maskHolds(pid, "SigBlk:", signal)) << "not held during the rewrite";
    EXPECT_FALSE(maskHolds(pid, "SigCgt:", signal)) << "a handler without a terminal";
    EXPECT_EQ(::kill(pid, signal), 0);
  }
  run.join();
  ASSERT_TRUE(held) << "the rewrite never wrote: " << result.out;
  EXPECT_FALSE(result.timedOut);
  EXPECT_TRUE(result.signaled && result.signal == signal)
      << "status " << result.exitStatus << ", signal " << result.signal;
  EXPECT_EQ(readFile(file), today() + "\r\n00\r\n*,echo daily\r\n") << "the day is not recorded";
  for (const auto& entry : fs::directory_iterator(work)) {
    EXPECT_EQ(entry.path(), file) << "left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Cells, SignalDuringTheRedirectedRewrite,
                         ::testing::Values(RedirectedRewriteCell{SIGTERM, "LS"},
                                           RedirectedRewriteCell{SIGHUP, "LJ"}),
                         [](const auto& cell) {
                           return std::string(sigabbrev_np(cell.param.signal)) + "_" +
                                  cell.param.mode;
                         });

// The terminal window closes while a command runs: the hang-up reaches the
// foreground process group, the command and the run.
class HangUpDuringCommand : public TmuxStress, public ::testing::WithParamInterface<const char*> {};

TEST_P(HangUpDuringCommand, EndsCommandAndRunLeavingTheFileAsTheModeHadIt) {
  const std::string mode = GetParam();
  writeFile(file, kDayFile);
  start({file.string(), mode});
  const pid_t pid = programPid();
  ASSERT_TRUE(waitUntil([&] { return !contentOf(commandPid).empty(); }, 10s))
      << "the command never started: " << tmux.capture();
  const pid_t command = static_cast<pid_t>(std::stol(contentOf(commandPid)));
  const pid_t group = ::getpgid(pid);
  ASSERT_GT(group, 1);
  ASSERT_EQ(::getpgid(command), group) << "the command is not in the run's process group";
  ASSERT_EQ(::kill(-group, SIGHUP), 0);

  std::optional<int> rc = exitStatus();
  ASSERT_TRUE(rc) << "the run did not end: " << tmux.capture();
  EXPECT_EQ(*rc, 128 + SIGHUP);
  EXPECT_TRUE(waitUntil([&] { return ended(command); }, 5s)) << "the command survived";
  EXPECT_TRUE(ended(pid));
  // Launch-first: the day is not recorded, its commands did not all run.
  // Record-first: it was recorded before they started.
  const std::string content = readFile(file);
  if (mode == "LJ") {
    EXPECT_EQ(content, kDayFile);
  } else {
    EXPECT_EQ(content, today() + "\r\n00\r\n*,echo daily\r\n");
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"daily.env"});
  expectRestored("after the hang-up");
  expectShellClean();
}

INSTANTIATE_TEST_SUITE_P(Modes, HangUpDuringCommand, ::testing::Values("LJ", "LS"),
                         [](const auto& cell) { return std::string(cell.param); });

TEST_F(TmuxStress, StopAndFgHandBackWhileStoppedAndTakeOverAgain) {
  start({});
  ASSERT_TRUE(tmux.waitFor(kUsagePrompt)) << tmux.capture();
  const pid_t pid = programPid();
  ASSERT_TRUE(waitUntil([&] { return takenOver(); }, 3s));

  // Ctrl-Z reaches the run as a key (its ISIG is off); a job-control stop
  // comes as the signal.
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(tmux.waitFor("Stopped")) << tmux.capture();
  expectRestored("while stopped");
  expectShellClean();

  tmux.typeLine("fg");
  EXPECT_TRUE(waitUntil([&] { return takenOver(); }, 5s)) << "not taken over after fg";
  EXPECT_FALSE(ended(pid)) << "the run ended";
  tmux.sendKeys("x", true);
  std::optional<int> rc = exitStatus();
  ASSERT_TRUE(rc) << "the run did not end after the key: " << tmux.capture();
  EXPECT_EQ(*rc, 0);
  expectRestored("after the run");
  expectShellClean();
}

TEST_F(TmuxStress, ResizesWhileWaitingAndWhileACommandRuns) {
  // While the run owns the terminal: narrower, then wider than it started.
  start({});
  ASSERT_TRUE(tmux.waitFor(kUsagePrompt)) << tmux.capture();
  ASSERT_TRUE(waitUntil([&] { return takenOver(); }, 3s));
  tmux.tmux("resize-window -t main -x 60 -y 20");
  std::this_thread::sleep_for(200ms);
  tmux.tmux("resize-window -t main -x 100 -y 30");
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(ended(programPid())) << "a resize ended the run";
  tmux.sendKeys("x", true);
  std::optional<int> rc = exitStatus();
  ASSERT_TRUE(rc) << tmux.capture();
  EXPECT_EQ(*rc, 0);
  expectRestored("after a run resized while it waited");
  expectShellClean();

  // While a command has the terminal: the run takes it back at the new size.
  writeFile(file, kDayFile);
  start({file.string(), "LJ"});
  ASSERT_TRUE(waitUntil([&] { return !contentOf(calls).empty(); }, 10s)) << tmux.capture();
  tmux.tmux("resize-window -t main -x 50 -y 15");
  std::this_thread::sleep_for(200ms);
  releaseWaiting(fifo);
  rc = exitStatus();
  ASSERT_TRUE(rc) << tmux.capture();
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(readFile(file).substr(0, 12), today() + "\r\n");
  expectRestored("after a run resized while its command ran");
  expectShellClean();
}

// ---------------------------------------------------------------------------
// A pseudo-terminal of the test's own (test::Pty) on which nothing answers
// the cursor query. The program runs on its slave side, as its controlling
// terminal; the test reads everything it writes and answers only when a case
// says so.

// Whatever the run turned off in the byte stream it turned on again after.
void expectSequencesUndone(const std::string& out) {
  const std::pair<const char*, const char*> pairs[] = {
      {"\x1b[?25l", "\x1b[?25h"},  // cursor hidden, shown
      {"\x1b[?7l", "\x1b[?7h"},    // autowrap off, on
  };
  for (const auto& [off, on] : pairs) {
    const auto lastOff = out.rfind(off);
    if (lastOff == std::string::npos) continue;
    const auto lastOn = out.rfind(on);
    EXPECT_TRUE(lastOn != std::string::npos && lastOn > lastOff)
        << "never undone: ESC" << std::string(off + 1);
  }
  if (holdsRegionSet(out)) {
    EXPECT_NE(out.rfind("\x1b[r"), std::string::npos) << "the scroll region is never reset";
  }
}

void expectModesRestored(const Pty& t) {
  const termios now = t.modes();
  const termios& before = t.initialModes();
  EXPECT_EQ(now.c_lflag, before.c_lflag) << "local modes (ICANON, ECHO, ISIG...) not restored";
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
}

// The usage screen waits for a key while the answer to its query comes late:
// the answer is no key, and it is not left for the shell.
class SilentTerminalUsage : public ::testing::TestWithParam<int> {};

TEST_P(SilentTerminalUsage, GoesOnLineByLineAndSwallowsTheLateAnswer) {
  const int lateMs = GetParam();
  TempDir temp;
  Pty t;
  t.spawn({programPath()}, withComspec(recordingInterpreter(temp, temp / "calls.log")));
  ASSERT_TRUE(t.waitFor("\x1b[6n", 3s)) << "no cursor query";
  const auto asked = Clock::now();
  ASSERT_TRUE(t.waitFor(kUsagePrompt, 3s)) << "the run hangs without an answer";
  std::this_thread::sleep_until(asked + std::chrono::milliseconds(lateMs));
  t.send("\x1b[12;1R");
  t.pump(400ms);
  EXPECT_FALSE(t.exited()) << "the late answer was taken as the key";
  t.send("x");
  ASSERT_TRUE(t.waitExit(5s)) << "the run did not end after the key";
  EXPECT_TRUE(WIFEXITED(t.status()) && WEXITSTATUS(t.status()) == 0);
  EXPECT_EQ(t.leftoverInput(), "") << "bytes left for the shell";
  expectModesRestored(t);
  expectSequencesUndone(t.output());
}

INSTANTIATE_TEST_SUITE_P(AnswerAfterMs, SilentTerminalUsage, ::testing::Values(800, 1600));

// A day's run on a terminal that never answers, and one whose answer comes
// while the day's command runs: the run finishes its work, in bounded time,
// and leaves the terminal input clean.
struct DayCase {
  const char* name;
  std::optional<int> answerAfterMs;  // after the query, while the command waits
};

const DayCase kDayCases[] = {{"NoAnswer", std::nullopt}, {"AnswerDuringTheCommand", 1500}};

class SilentTerminalDay : public ::testing::TestWithParam<DayCase> {};

TEST_P(SilentTerminalDay, DoesTheDaysWorkAndLeavesTheInputClean) {
  const DayCase& c = GetParam();
  TempDir temp;
  fs::path file = temp / "daily.env";
  writeFile(file, kDayFile);
  fs::path fifo = temp / "release";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  fs::path interpreter = blockingInterpreter(temp);
  Pty t;
  t.spawn({programPath(), file.string(), "LJ"}, {"COMSPEC=" + interpreter.string()});
  ASSERT_TRUE(t.waitFor("\x1b[6n", 3s)) << "no cursor query";
  const auto asked = Clock::now();
  auto commandStarted = [&] {
    t.pump(20ms);
    return !contentOf(temp / "calls.log").empty();
  };
  ASSERT_TRUE(waitUntil(commandStarted, 5s)) << "the command never started: " << t.output();
  if (c.answerAfterMs) {
    while (Clock::now() < asked + std::chrono::milliseconds(*c.answerAfterMs)) t.pump(20ms);
    t.send("\x1b[12;1R");
    t.pump(300ms);
  }
  const auto released = Clock::now();
  while (!t.exited() && Clock::now() < released + 5s) {
    releaseWaiting(fifo);
    t.pump(50ms);
  }
  ASSERT_TRUE(t.waitExit(1s)) << "the run hangs";
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count(),
            3000)
      << "the run took long to end after its command";
  EXPECT_TRUE(WIFEXITED(t.status()) && WEXITSTATUS(t.status()) == 0);
  EXPECT_EQ(readFile(file).substr(0, 12), today() + "\r\n");
  EXPECT_EQ(readFile(temp / "calls.log"), "-c echo daily\n");
  EXPECT_NE(t.output().find("OBLIMARU"), std::string::npos);
  EXPECT_EQ(t.leftoverInput(), "") << "bytes left for the shell";
  expectModesRestored(t);
  expectSequencesUndone(t.output());
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentTerminalDay, ::testing::ValuesIn(kDayCases),
                         [](const auto& cell) { return std::string(cell.param.name); });

// A quiet run (today already recorded) on a terminal that never answers:
// the banner in its colours and nothing else, no query, no mode changed;
// then a day's run on such a terminal, which goes on line by line after its
// query finds no answer.
TEST(SilentTerminalQuiet, AsksNothingAndADayStillGoesLineByLine) {
  TempDir temp;
  const auto interpreter = withComspec(recordingInterpreter(temp, temp / "calls.log"));
  const fs::path file = temp / "daily.env";
  writeFile(file, today() + "\r\n00\r\n*,echo daily\r\n");
  {
    Pty t;
    t.spawn({programPath(), file.string()}, interpreter);
    ASSERT_TRUE(t.waitExit(5s)) << "the quiet run hangs: " << testing::PrintToString(t.output());
    EXPECT_TRUE(WIFEXITED(t.status()) && WEXITSTATUS(t.status()) == 0);
    EXPECT_EQ(t.queries(), 0);
    EXPECT_EQ(t.output(),
              "\x1b[0;31mOBLIMARU \x1b[0;36mFor MS-DOS Ver.1.95 By HOZU\x1b[0;32m  Support and "
              "bug reports: see README.md \x1b[0m\r\n")
        << "the banner alone, in one piece";
    expectModesRestored(t);
  }
  writeFile(file, kDayFile);
  Pty t;
  t.spawn({programPath(), file.string()}, interpreter);
  ASSERT_TRUE(t.waitExit(10s)) << "the day's run hangs: " << testing::PrintToString(t.output());
  EXPECT_TRUE(WIFEXITED(t.status()) && WEXITSTATUS(t.status()) == 0);
  EXPECT_EQ(t.queries(), 1) << "asked once, at the take-over after the banner";
  EXPECT_EQ(readFile(file).substr(0, 12), today() + "\r\n");
  EXPECT_EQ(readFile(temp / "calls.log"), "-c|echo daily\n");
  const std::string& out = t.output();
  const size_t lines = out.find("\x1b[?7h\x1b[?25h");
  ASSERT_NE(lines, std::string::npos) << "no fall-back to lines: " << testing::PrintToString(out);
  EXPECT_NE(out.find("echo daily", lines), std::string::npos) << "announced line by line";
  EXPECT_EQ(out.find('\x1b', lines + 12), std::string::npos) << "no sequence after the fallback";
  EXPECT_EQ(t.leftoverInput(), "");
  expectModesRestored(t);
}

// A kernel that refuses TIOCSTI (dev.tty.legacy_tiocsti=0), made in-process
// by the fault shim so that the machine's setting is left alone. Keys typed
// before the run are pending when the query would go out: it is not sent and
// they stay for the shell. Keys typed while the answer is awaited are read
// with it and cannot be given back: they alone are lost, once, without a
// retry or a byte of them on the screen.
struct RefusalCase {
  const char* name;
  std::string typedBefore;  // before the program starts
  std::string typedDuring;  // after the query, before its answer
  std::string leftForTheShell;
  long giveBacksTried;
};

const RefusalCase kRefusalCases[] = {
    {"TypedBeforeTheStart", "ls -l", "", "ls -l", 0},
    {"TypedDuringTheQuery", "", "xyz", "", 1},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedTiocsti : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedTiocsti, TheRunWorksAndOnlyKeysTypedDuringTheQueryAreLost) {
  const RefusalCase& c = GetParam();
  TempDir temp;
  fs::path file = temp / "daily.env";
  writeFile(file, kDayFile);
  fs::path calls = temp / "calls.log";
  fs::path faults = temp / "faults.log";
  fs::create_directories(temp / "none");  // no file of the run is counted
  std::vector<std::string> env =
      faultEnvironment({temp / "none", "tiocsti:1+:EIO", faults, "oblimaru", std::nullopt});
  for (const std::string& e : withComspec(recordingInterpreter(temp, calls))) env.push_back(e);

  Pty t;
  t.answerCursorQueries(
      [](int) {
        return Pty::Position{3, 1};
      },
      [](int) { return std::chrono::milliseconds(300); });
  if (!c.typedBefore.empty()) {
    t.send(c.typedBefore);
    ASSERT_TRUE(t.waitFor(c.typedBefore, 5s)) << "the typed keys never reached the terminal";
  }
  t.spawn({programPath(), file.string(), "LJ"}, env);
  if (!c.typedDuring.empty()) {
    ASSERT_TRUE(t.waitFor("\x1b[6n", 3s)) << "no cursor query";
    t.send(c.typedDuring);
  }
  ASSERT_TRUE(t.waitExit(15s)) << "the run hangs: " << testing::PrintToString(t.output());
  EXPECT_EQ(t.exitCode(), 0);
  EXPECT_EQ(readFile(calls), "-c|echo daily\n");
  EXPECT_EQ(readFile(file).substr(0, 12), today() + "\r\n");
  const std::string left = t.leftoverInput();
  EXPECT_EQ(left, c.leftForTheShell);
  EXPECT_FALSE(holdsCursorReply(left)) << "a query's answer reached the shell";
  if (!c.typedDuring.empty()) {
    EXPECT_EQ(t.output().find(c.typedDuring), std::string::npos)
        << "the keys were echoed or shown: " << testing::PrintToString(t.output());
  }
  expectModesRestored(t);
  expectSequencesUndone(t.output());
  const std::vector<FaultEvent> events = readFaultLog(faults);
  EXPECT_EQ(countOf(events, "tiocsti"), c.giveBacksTried) << "refused: tried once, not again";
  for (const FaultEvent& e : events) EXPECT_EQ(e.action, "EIO") << e.op;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedTiocsti, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& cell) { return std::string(cell.param.name); });

}  // namespace
}  // namespace oblimaru::test
