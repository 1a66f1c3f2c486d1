// The day's record in the system log, read back as a log daemon receives it:
// the program runs in a private mount namespace whose /dev/log is a datagram
// socket of the test's own. Needs root (CI runs as root); skipped otherwise.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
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
                  std::vector<std::string> words) {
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
    std::vector<std::string> argv = {"unshare", "-m", "/bin/sh",     "-c",
                                     script,    "sh", programPath(), env.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    RunOptions o;
    o.env = withComspec(dir / "ending.sh");
    // The output is compared as the program's own bytes (Shift-JIS).
    o.env.push_back("LC_ALL=C");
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
        "12 oblimaru: " + name + " LJ \"" + std::string(125, 'x') + "\": not started (error 5)"}},
      {"LS",
       {"14 oblimaru: " + name + " LS: date 2026-12-21 recorded",
        "14 oblimaru: " + name + " LS \"echo 月\": exit status 0",
        "12 oblimaru: " + name + " LS \"fail\": exit status 3",
        "12 oblimaru: " + name + " LS \"fail\": exit status 3",
        "12 oblimaru: " + name + " LS \"killed\": ended by signal 15",
        "12 oblimaru: " + name + " LS \"" + std::string(125, 'x') + "\": not started (error 5)"}},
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

}  // namespace
}  // namespace oblimaru::test
