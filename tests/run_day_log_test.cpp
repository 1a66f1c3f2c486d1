// The day's record in the system log, read back as a log daemon receives it:
// the program runs in a private mount namespace whose /dev/log is a datagram
// socket of the test's own. Needs root (CI runs as root); skipped otherwise.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

// A unix datagram socket bound at a path: the log daemon of one test.
class LogSocket {
 public:
  explicit LogSocket(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~LogSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;

  bool bound() const { return bound_; }

  // Every datagram received so far. The program has ended before this is
  // called, so whatever it sent is queued already.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1) {
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// "<12>Dec 21 09:00:01 oblimaru[123]: text" as "12 oblimaru: text": the
// priority (facility user, 8, plus the level) and the ident, without the time
// and the process id.
std::string withoutStamp(const std::string& datagram) {
  const std::size_t close = datagram.find('>');
  const std::size_t ident = datagram.find(" oblimaru[");
  const std::size_t text = datagram.find("]: ", ident);
  if (datagram.empty() || datagram[0] != '<' || close == std::string::npos ||
      ident == std::string::npos || text == std::string::npos) {
    return "unparsed: " + datagram;
  }
  return datagram.substr(1, close - 1) + " oblimaru: " + datagram.substr(text + 3);
}

class DayLogTest : public ::testing::Test, protected RunFiles {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    writeScript(dir / "ending.sh",
                // Records the call and ends as the command says.
                "printf '%s\\n' \"$2\" >> '" + log.string() +
                    "'\n"
                    "case $2 in\n"
                    "  fail) exit 3 ;;\n"
                    "  killed) kill -s TERM $$ ;;\n"
                    "esac\n");
    fs::create_directory(dir / "realdev");
  }

  // One run at `moment` with /dev/log bound to `logPath` inside the namespace.
  RunResult runAt(const std::string& moment, const fs::path& logPath,
                  std::vector<std::string> words, const std::vector<std::string>& prefix = {}) {
    // The real /dev stays reachable under realdev; /dev itself becomes a
    // fresh tmpfs holding only null, shm (libfaketime's semaphores) and log,
    // so nothing of the machine's own /dev/log (or its absence) counts.
    const std::string script =
        "set -e\n"
        // libfaketime only for the program: the setup's commands would not
        // find its semaphores while /dev is being replaced.
        "preload=$LD_PRELOAD\n"
        "unset LD_PRELOAD\n"
        "mount --make-rprivate /\n"
        "mount --rbind /dev '" +
        (dir / "realdev").string() +
        "'\n"
        "mount -t tmpfs tmpfs /dev\n"
        "touch /dev/null /dev/log\n"
        "mount --bind '" +
        (dir / "realdev" / "null").string() +
        "' /dev/null\n"
        "mkdir /dev/shm\n"
        "mount --rbind '" +
        (dir / "realdev" / "shm").string() +
        "' /dev/shm\n"
        "mount --bind '" +
        logPath.string() +
        "' /dev/log\n"
        "exec env LD_PRELOAD=\"$preload\" \"$@\"\n";
    std::vector<std::string> argv = {"unshare", "-m", "/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    argv.insert(argv.end(), {programPath(), env.string()});
    argv.insert(argv.end(), words.begin(), words.end());
    RunOptions o;
    o.env = withComspec(dir / "ending.sh");
    // The output is compared as the program's own bytes (Shift-JIS).
    o.env.push_back("LC_ALL=C");
    if (!prefix.empty()) {
      // A traced process cannot be leak-checked (a sanitizer build's leak
      // check refuses to run under ptrace).
      const char* asan = std::getenv("ASAN_OPTIONS");
      o.env.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0");
    }
    o.fakeTime = moment;
    return runCommand(argv, o);
  }
};

TEST_F(DayLogTest, ADayThatLaunchesLeavesOneLinePerCommandAndOneForTheDate) {
  LogSocket daemon(dir / "log.sock");
  ASSERT_TRUE(daemon.bound());
  const std::string monday = sjis("月");
  const std::string file = "2026-12-20\r\n00\r\n*,echo " + monday + "\r\n21," + monday +
                           ",*,fail\r\n*,killed\r\n*," + std::string(125, 'x') + "\r\n";
  const std::string name = env.string();
  struct Case {
    const char* mode;
    std::vector<std::string> lines;
  } cases[] = {
      // The fourth command is too long: the run ends with error 5 and, in the
      // launch-first mode, records no date.
      {"LJ",
       {"14 oblimaru: " + name + " LJ \"echo 月\": exit status 0",
        "12 oblimaru: " + name + " LJ \"fail\": exit status 3",
        "12 oblimaru: " + name + " LJ \"fail\": exit status 3",
        "12 oblimaru: " + name + " LJ \"killed\": ended by signal 15",
        "12 oblimaru: " + name + " LJ \"" + std::string(125, 'x') + "\": not started (error 5)",
        "12 oblimaru: " + name + " LJ: \"" + std::string(125, 'x') +
            "\" is longer than 124 bytes and never starts (error 5); see: oblimaru-check " + name}},
      {"LS",
       {"14 oblimaru: " + name + " LS: date 2026-12-21 recorded",
        "14 oblimaru: " + name + " LS \"echo 月\": exit status 0",
        "12 oblimaru: " + name + " LS \"fail\": exit status 3",
        "12 oblimaru: " + name + " LS \"fail\": exit status 3",
        "12 oblimaru: " + name + " LS \"killed\": ended by signal 15",
        "12 oblimaru: " + name + " LS \"" + std::string(125, 'x') + "\": not started (error 5)",
        "12 oblimaru: " + name + " LS: \"" + std::string(125, 'x') +
            "\" is longer than 124 bytes and never starts (error 5); see: oblimaru-check " + name}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    writeFile(env, file);
    const RunResult r = runAt("2026-12-21 09:00:00", dir / "log.sock", {c.mode});
    ASSERT_FALSE(r.signaled);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> lines;
    for (const std::string& datagram : daemon.received()) lines.push_back(withoutStamp(datagram));
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(DayLogTest, AnOrdinaryDayThenItsQuietRuns) {
  LogSocket daemon(dir / "log.sock");
  ASSERT_TRUE(daemon.bound());
  writeFile(env, "2026-12-20\r\n08\r\n*,echo a\r\n");
  const std::string name = env.string();
  struct Step {
    const char* what;
    const char* moment;
    std::vector<std::string> lines;
  } steps[] = {
      {"before the earliest hour: quiet", "2026-12-21 07:00:00", {}},
      {"the day's run",
       "2026-12-21 09:00:00",
       {"14 oblimaru: " + name + " LJ \"echo a\": exit status 0",
        "14 oblimaru: " + name + " LJ: date 2026-12-21 recorded"}},
      {"already recorded: quiet", "2026-12-21 12:00:00", {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const RunResult r = runAt(s.moment, dir / "log.sock", {});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> lines;
    for (const std::string& datagram : daemon.received()) lines.push_back(withoutStamp(datagram));
    EXPECT_EQ(lines, s.lines);
  }
  EXPECT_EQ(calls(), "echo a\n");
}

// A file whose day cannot come by itself gets one warning, read back here,
// and points to the checker; the screen is what it always was.
TEST_F(DayLogTest, ADayThatCannotComeByItselfLeavesOneWarning) {
  LogSocket daemon(dir / "log.sock");
  ASSERT_TRUE(daemon.bound());
  const std::string name = env.string();
  const std::string see = "; see: oblimaru-check " + name;
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nullopt: no file at the name
    std::vector<std::string> lines;
  } cases[] = {
      {"a one-digit hour",
       "2026-12-20\r\n7\r\n*,echo a\r\n",
       {"12 oblimaru: " + name +
            " LJ: the earliest hour \"7\" is shorter than two characters: the reading stops "
            "there (error 5) and no command ever runs" +
            see,
        "14 oblimaru: " + name + " LJ: date 2026-12-21 recorded"}},
      {"LF-only line ends: the hour reads as 581",
       "2026-12-20\n08\n*,echo a\n",
       {"12 oblimaru: " + name +
        " LJ: the earliest hour \"ec\" reads as 581, past 24, so no run is ever due" + see}},
      {"a mistyped name creates a file",
       std::nullopt,
       {"14 oblimaru: " + name + " LJ: date 2026-12-21 recorded",
        "12 oblimaru: " + name + " LJ: the file did not exist and was created, with no commands" +
            see}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(env, ec);
    if (c.file) writeFile(env, *c.file);
    const RunResult r = runAt("2026-12-21 09:00:00", dir / "log.sock", {});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> lines;
    for (const std::string& datagram : daemon.received()) lines.push_back(withoutStamp(datagram));
    EXPECT_EQ(lines, c.lines);
  }
  EXPECT_EQ(calls(), "");
  // The file made by the run is a day recorded: its next run is quiet and
  // writes nothing, and so is a run of the LF-only file (a day that never comes).
  const RunResult again = runAt("2026-12-21 10:00:00", dir / "log.sock", {});
  EXPECT_EQ(again.out, kRedirectedBanner);
  EXPECT_EQ(daemon.received(), std::vector<std::string>{});
}

// A command's bytes cannot end its line or forge another: control
// characters and invalid UTF-8 are written as \xHH, the rest unchanged.
TEST_F(DayLogTest, ACommandCannotForgeALogLine) {
  LogSocket daemon(dir / "log.sock");
  ASSERT_TRUE(daemon.bound());
  writeFile(env,
            "2026-12-20\r\n00\r\n*,\"echo a\r\nDec 21 00:00:00 host sshd[1]: FORGED\"\r\n"
            "*,\"echo \x1b]0;X\x07\\b\x7f\"\r\n");
  const RunResult r = runAt("2026-12-21 09:00:00", dir / "log.sock", {});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::vector<std::string> lines;
  for (const std::string& datagram : daemon.received()) lines.push_back(withoutStamp(datagram));
  const std::string name = env.string();
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "14 oblimaru: " + name +
                    " LJ \"echo a\\x0D\\x0ADec 21 00:00:00 host sshd[1]: FORGED\": exit "
                    "status 0",
                "14 oblimaru: " + name + " LJ \"echo \\x1B]0;X\\x07\\b\\x7F\": exit status 0",
                "14 oblimaru: " + name + " LJ: date 2026-12-21 recorded"}));
}

// A run as root refuses a file others may change and says which component
// and why, in both modes, before anything is announced or written.
TEST_F(DayLogTest, ARootRunRefusingItsFileSaysWhy) {
  LogSocket daemon(dir / "log.sock");
  ASSERT_TRUE(daemon.bound());
  const fs::path day = dir / "shared";
  fs::create_directory(day);
  fs::permissions(day, fs::perms::all);  // others may write, no sticky bit
  const fs::path file = env = day / "daily.env";
  const std::string yesterday = "2026-12-20\r\n00\r\n*,echo a\r\n";
  for (const char* mode : {"LJ", "LS"}) {
    SCOPED_TRACE(mode);
    writeFile(file, yesterday);
    const RunResult r = runAt("2026-12-21 09:00:00", dir / "log.sock", {mode});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(sjis("パス名が不適切です(ERR=75)")), std::string::npos) << r.out;
    EXPECT_EQ(readFile(file), yesterday);
    std::vector<std::string> lines;
    for (const std::string& datagram : daemon.received()) lines.push_back(withoutStamp(datagram));
    EXPECT_EQ(lines, std::vector<std::string>{"12 oblimaru: " + file.string() + " " + mode +
                                              ": not run as root (error 75): " + day.string() +
                                              " is writable by others"});
  }
  EXPECT_EQ(calls(), "");
}

TEST_F(DayLogTest, WithoutALogDaemonTheLinesAreLostSilently) {
  // A socket no one reads any more: the connection is refused.
  { LogSocket gone(dir / "gone.sock"); }
  writeFile(env, "2026-12-20\r\n00\r\n*,echo a\r\n");
  const RunResult r = runAt("2026-12-21 09:00:00", dir / "gone.sock", {});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kRedirectedBanner + "echo a" + sjis("を起動します。") + "\r\n");
  EXPECT_EQ(calls(), "echo a\n");
  EXPECT_EQ(readFile(env).substr(0, 10), "2026-12-21");
}

TEST_F(DayLogTest, ALogThatCannotBeReachedIsTriedOnce) {
  // Four lines (three commands and the date) to a socket no one reads: one
  // attempt to connect, not one per line.
  { LogSocket gone(dir / "gone.sock"); }
  writeFile(env, "2026-12-20\r\n00\r\n*,echo a\r\n*,echo b\r\n*,echo c\r\n");
  const fs::path trace = dir / "trace.txt";
  const RunResult r = runAt("2026-12-21 09:00:00", dir / "gone.sock", {},
                            {"strace", "-f", "-qq", "-e", "trace=connect", "-o", trace.string()});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(calls(), "echo a\necho b\necho c\n");
  EXPECT_EQ(readFile(env).substr(0, 10), "2026-12-21");
  int connects = 0;
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("connect(") != std::string::npos && line.find("/dev/log") != std::string::npos) {
      ++connects;
    }
  }
  EXPECT_EQ(connects, 1) << readFile(trace);
}

}  // namespace
}  // namespace oblimaru::test
