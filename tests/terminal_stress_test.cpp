// The terminal under stress, with the real program on a real terminal (tmux,
// or a pseudo-terminal of the test's own that never answers): signals while
// the run waits for a key, a hang-up while a command runs, a stop and fg, a
// resize, and a cursor query nobody answers. Each time the terminal comes
// back as the user had it (echo, canonical mode, cursor shown, autowrap on,
// the full scroll region), nothing hangs, and no stray reply reaches the shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
#include "tests/support/tmux.h"

extern char** environ;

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

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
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
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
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
// A pseudo-terminal of the test's own on which nothing answers the cursor
// query. The program runs on its slave side, as its controlling terminal; the
// test reads everything it writes and answers only when a case says so.

class SilentTerminal {
 public:
  SilentTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    char name[128];
    EXPECT_EQ(::ptsname_r(master_, name, sizeof name), 0);
    slaveName_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(master_, TIOCSWINSZ, &size);
    ::tcgetattr(slave_, &initial_);
  }

  ~SilentTerminal() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  SilentTerminal(const SilentTerminal&) = delete;
  SilentTerminal& operator=(const SilentTerminal&) = delete;

  void start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> argvText{programPath()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "LANG" || name == "LC_ALL" || name == "TERM" || name == "COMSPEC") continue;
      envText.push_back(entry);
    }
    for (const char* e : {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color"}) {
      envText.push_back(e);
    }
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A session of its own, the slave opened as its controlling terminal.
    posix_spawn_file_actions_addopen(&actions, 0, slaveName_.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    started_ = Clock::now();
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }

  // Reads what the program writes for a while; notes its end.
  void pump(std::chrono::milliseconds time) {
    const auto until = Clock::now() + time;
    do {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) output_.append(buf, static_cast<size_t>(n));
      }
      reap();
    } while (Clock::now() < until);
  }

  bool waitOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      if (Clock::now() > until) return false;
      pump(20ms);
    }
    return true;
  }

  bool waitExit(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!exited_ && Clock::now() < until) pump(20ms);
    pump(50ms);
    return exited_;
  }

  void send(const std::string& bytes) {
    EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Bytes waiting in the terminal's input for whatever reads it next.
  std::string leftoverInput() {
    termios raw{};
    ::tcgetattr(slave_, &raw);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(slave_, TCSANOW, &raw);
    std::string left;
    char buf[256];
    for (ssize_t n; (n = ::read(slave_, buf, sizeof buf)) > 0;) {
      left.append(buf, static_cast<size_t>(n));
    }
    ::tcsetattr(slave_, TCSANOW, &initial_);
    return left;
  }

  termios modes() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
  }
  const termios& initialModes() const { return initial_; }
  const std::string& output() const { return output_; }
  bool exited() const { return exited_; }
  int status() const { return status_; }
  std::chrono::milliseconds sinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
  }

 private:
  void reap() {
    if (exited_ || pid_ <= 0) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  termios initial_{};
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string output_;
  Clock::time_point started_;
};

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

void expectModesRestored(const SilentTerminal& t) {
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
  SilentTerminal t;
  t.start({}, withComspec(recordingInterpreter(temp, temp / "calls.log")));
  ASSERT_TRUE(t.waitOutput("\x1b[6n", 3s)) << "no cursor query";
  const auto asked = Clock::now();
  ASSERT_TRUE(t.waitOutput(kUsagePrompt, 3s)) << "the run hangs without an answer";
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
  SilentTerminal t;
  t.start({file.string(), "LJ"}, {"COMSPEC=" + interpreter.string()});
  ASSERT_TRUE(t.waitOutput("\x1b[6n", 3s)) << "no cursor query";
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

}  // namespace
}  // namespace oblimaru::test
