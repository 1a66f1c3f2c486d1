// The fault-injecting library itself: it fails, kills and delays exactly the
// call it was told to, counts only calls inside its directory, and acts only in
// the executable it was told to.
//
// The program under the library is this test program, started again with
// OBLIMARU_SHIM_PROBE set: before main runs it makes a fixed sequence of file
// calls, prints one result per call and exits.
#include "tests/support/fault_shim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/blackbox.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

// Goes straight to descriptor 1 with no buffer, so the lines already reported are out even when
// SIGKILL ends the probe at its next call. The KILL test relies on this.
void say(const std::string& text) {
  std::string line = text + "\n";
  if (::write(1, line.data(), line.size()) < 0) _exit(3);
}

// Reads errno, so it must take the call's result directly, with no other call in between. An error
// without a name here prints its number: a write to descriptor -1 gives "errno9" (EBADF). A short
// count is "ok" too.
std::string outcome(long result) {
  if (result >= 0) return "ok";
  switch (errno) {
    case ENOSPC:
      return "ENOSPC";
    case EIO:
      return "EIO";
    case EROFS:
      return "EROFS";
    case EACCES:
      return "EACCES";
    default:
      return "errno" + std::to_string(errno);
  }
}

// The probe's calls, in order: create a, write 4 bytes, one write outside the
// directory, write twice more, sync the file, sync the directory, close, rename
// a to b. Each prints "step=result".
void probe(const char* dirText) {
  const std::string dir = dirText;
  // Must be set whenever the probe runs, since a null pointer cannot become a string; runProbe
  // sets it for each run.
  const std::string outside = std::getenv("OBLIMARU_SHIM_OUTSIDE");
  // The result is not checked: after a refused create the probe goes on with descriptor -1, and
  // the later lines show that nothing was opened.
  int fd = ::open((dir + "/a").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  say("create=" + outcome(fd));
  // Prints the count itself, not "ok", so that a short write shows: SHORT turns the 4 into 2.
  say("write1=" + std::to_string(::write(fd, "abcd", 4)));
  // Placed between the first and second inside writes, so a shim that counted it would make
  // write:3 hit "efgh" instead of "ijkl".
  int other = ::open(outside.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  say("outside=" + outcome(::write(other, "zz", 2)));
  ::close(other);
  say("write2=" + outcome(::write(fd, "efgh", 4)));
  say("write3=" + outcome(::write(fd, "ijkl", 4)));
  say("sync=" + outcome(::fsync(fd)));
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  say("dirsync=" + outcome(::fsync(dirFd)));
  ::close(dirFd);
  say("close=" + outcome(::close(fd)));
  // F_GETFD fails with EBADF once the descriptor is gone, which tells a close that reported an
  // error but released it from one that left it open. Nothing is opened in between, so the number
  // cannot have been reused.
  say("released=" + std::string(fcntl(fd, F_GETFD) < 0 && errno == EBADF ? "yes" : "no"));
  say("rename=" + outcome(::rename((dir + "/a").c_str(), (dir + "/b").c_str())));
}

// The second probe: a temporary file made by mkostemp, written and closed.
void probeTemporary(const char* dirText) {
  // mkostemp writes the chosen name over the X's, so it needs a writable string of its own.
  std::string name = std::string(dirText) + "/t.XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  say("temp=" + outcome(fd));
  say("tempwrite=" + outcome(::write(fd, "abcd", 4)));
  say("tempclose=" + outcome(::close(fd)));
}

// Initialised before main, so in the child the probe runs and exits before any test can start.
// Without the variable it is just false and the tests run as usual.
[[maybe_unused]] const bool probeRan = [] {
  if (const char* dir = std::getenv("OBLIMARU_SHIM_PROBE")) {
    if (std::getenv("OBLIMARU_SHIM_PROBE_TEMP") != nullptr) {
      probeTemporary(dir);
    } else {
      probe(dir);
    }
    _exit(0);
  }
  return false;
}();

// The elapsed time covers the whole child process, its start included, not only the probe's calls.
struct ProbeRun {
  RunResult result;
  std::vector<FaultEvent> events;
  std::chrono::milliseconds elapsed{};
};

// Starts this same binary as a child with the rules in its environment, then reads back what the
// shim logged. The exe argument names the program the shim acts in; files in work are kept between
// runs, so a second run with the same TempDir truncates a and renames it over the old b.
ProbeRun runProbe(const TempDir& temp, const std::string& rules,
                  const std::string& exe = "fault_shim_test", bool temporary = false) {
  fs::path work = temp / "work";
  fs::create_directories(work);
  fs::path log = temp / "calls.log";
  // Some tests run the probe twice in one TempDir; with the old log gone, no earlier event can be
  // taken for one of this run.
  fs::remove(log);
  FaultSetup setup{work, rules, log, exe, std::nullopt};
  RunOptions options;
  options.env = faultEnvironment(setup);
  options.env.push_back("OBLIMARU_SHIM_PROBE=" + work.string());
  options.env.push_back("OBLIMARU_SHIM_OUTSIDE=" + (temp / "outside").string());
  // Only its presence counts, not its value.
  if (temporary) options.env.push_back("OBLIMARU_SHIM_PROBE_TEMP=1");
  auto start = std::chrono::steady_clock::now();
  ProbeRun run;
  run.result = runCommand({"/proc/self/exe"}, options);
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  run.events = readFaultLog(log);
  return run;
}

const char* const kAllPassing =
    "create=ok\nwrite1=4\noutside=ok\nwrite2=ok\nwrite3=ok\nsync=ok\ndirsync=ok\nclose=ok\n"
    "released=yes\nrename=ok\n";

TEST(FaultShim, CountsOnlyCallsInsideItsDirectoryAndLogsThemInOrder) {
  TempDir temp;
  ProbeRun run = runProbe(temp, "");
  ASSERT_FALSE(run.result.signaled) << run.result.err;
  EXPECT_EQ(run.result.out, kAllPassing);
  std::vector<std::string> ops;
  // The number counts within one kind: the directory is closed before the file, so close1 is the
  // directory's and close2 the file's.
  for (const FaultEvent& e : run.events) ops.push_back(e.op + std::to_string(e.n));
  // The outside file's create, write and close are not there; the directory's
  // own open and its sync are.
  EXPECT_EQ(ops, (std::vector<std::string>{"create1", "write1", "write2", "write3", "sync1",
                                           "open1", "dirsync1", "close1", "close2", "rename1"}));
  // Stops the test here on a wrong count, as the lines below index up to 9.
  ASSERT_EQ(run.events.size(), 10u);
  EXPECT_EQ(run.events[0].path, (temp / "work" / "a").string());
  EXPECT_EQ(run.events[9].path2, (temp / "work" / "b").string());
  EXPECT_TRUE(fs::exists(temp / "work" / "b"));
  EXPECT_EQ(readFile(temp / "work" / "b"), "abcdefghijkl");
}

// For an "any" rule, count along the order in the test above: create, three writes, then sync as
// the fifth and the directory's open as the sixth.
struct ShimCase {
  const char* rules;
  const char* expectedOut;  // the probe's report
  const char* note;
};

// Each rule hits exactly the call it names; the calls before and after it pass.
const ShimCase kShimCases[] = {
    {"write:3:ENOSPC",
     "create=ok\nwrite1=4\noutside=ok\nwrite2=ok\nwrite3=ENOSPC\nsync=ok\ndirsync=ok\nclose=ok\n"
     "released=yes\nrename=ok\n",
     "the third write inside, not counting the write outside"},
    {"write:2+:EIO",
     "create=ok\nwrite1=4\noutside=ok\nwrite2=EIO\nwrite3=EIO\nsync=ok\ndirsync=ok\nclose=ok\n"
     "released=yes\nrename=ok\n",
     "N+ is the Nth call and every later one"},
    {"create:1:EACCES",
     "create=EACCES\nwrite1=-1\noutside=ok\nwrite2=errno9\nwrite3=errno9\nsync=errno9\n"
     "dirsync=ok\nclose=errno9\nreleased=yes\nrename=errno2\n",
     "a refused create opens nothing"},
    {"sync:1:EIO",
     "create=ok\nwrite1=4\noutside=ok\nwrite2=ok\nwrite3=ok\nsync=EIO\ndirsync=ok\nclose=ok\n"
     "released=yes\nrename=ok\n",
     "a file's sync, not the directory's"},
    {"dirsync:1:EIO",
     "create=ok\nwrite1=4\noutside=ok\nwrite2=ok\nwrite3=ok\nsync=ok\ndirsync=EIO\nclose=ok\n"
     "released=yes\nrename=ok\n",
     "the directory's sync, not the file's"},
    {"close:2:EIO",
     "create=ok\nwrite1=4\noutside=ok\nwrite2=ok\nwrite3=ok\nsync=ok\ndirsync=ok\nclose=EIO\n"
     "released=yes\nrename=ok\n",
     "a failed close still releases the descriptor"},
    {"rename:1:EROFS",
     "create=ok\nwrite1=4\noutside=ok\nwrite2=ok\nwrite3=ok\nsync=ok\ndirsync=ok\nclose=ok\n"
     "released=yes\nrename=EROFS\n",
     "the rename is not made"},
    {"write:1:SHORT",
     "create=ok\nwrite1=2\noutside=ok\nwrite2=ok\nwrite3=ok\nsync=ok\ndirsync=ok\nclose=ok\n"
     "released=yes\nrename=ok\n",
     "a short write writes half"},
    {"any:6:EIO",
     "create=ok\nwrite1=4\noutside=ok\nwrite2=ok\nwrite3=ok\nsync=ok\ndirsync=errno9\nclose=ok\n"
     "released=yes\nrename=ok\n",
     "any:6 is the directory's open: its sync then has no descriptor"},
    {"any:5:EIO",
     "create=ok\nwrite1=4\noutside=ok\nwrite2=ok\nwrite3=ok\nsync=EIO\ndirsync=ok\nclose=ok\n"
     "released=yes\nrename=ok\n",
     "any counts every kind together"},
};

class FaultShimRule : public ::testing::TestWithParam<ShimCase> {};

TEST_P(FaultShimRule, HitsExactlyTheNamedCall) {
  const ShimCase& c = GetParam();
  TempDir temp;
  ProbeRun run = runProbe(temp, c.rules);
  ASSERT_FALSE(run.result.signaled) << run.result.err;
  EXPECT_EQ(run.result.out, c.expectedOut) << c.note;
  // Holds under every rule of the table, even write:2+, which fails each later write inside.
  EXPECT_EQ(readFile(temp / "outside"), "zz");
}

INSTANTIATE_TEST_SUITE_P(Rules, FaultShimRule, ::testing::ValuesIn(kShimCases));

TEST(FaultShim, KillsAtTheNthCallBeforeMakingIt) {
  TempDir temp;
  ProbeRun run = runProbe(temp, "write:3:KILL");
  EXPECT_TRUE(run.result.signaled);
  EXPECT_EQ(run.result.signal, SIGKILL);
  EXPECT_EQ(run.result.out, "create=ok\nwrite1=4\noutside=ok\nwrite2=ok\n");
  // Eight bytes, still under the name a: the third write never reached the file, and neither did
  // the rename. Yet the killed call is the log's last event, so it is logged before the process
  // dies.
  EXPECT_EQ(readFile(temp / "work" / "a"), "abcdefgh");
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back().op, "write");
  EXPECT_EQ(run.events.back().action, "KILL");
}

TEST(FaultShim, KillsRightAfterTheNthCallWhenToldTo) {
  TempDir temp;
  ProbeRun run = runProbe(temp, "rename:1:KILLAFTER");
  EXPECT_TRUE(run.result.signaled);
  EXPECT_EQ(run.result.signal, SIGKILL);
  // The opposite of KILL: the rename took effect before the process died, so a is gone and b is
  // whole.
  EXPECT_FALSE(fs::exists(temp / "work" / "a"));
  EXPECT_EQ(readFile(temp / "work" / "b"), "abcdefghijkl");
}

TEST(FaultShim, DelaysTheNamedCall) {
  TempDir temp;
  ProbeRun fast = runProbe(temp, "");
  ProbeRun slow = runProbe(temp, "rename:1:DELAY700");
  EXPECT_EQ(slow.result.out, kAllPassing);
  EXPECT_GE(slow.elapsed.count(), 700);
  // The undelayed run on the same machine shows that the time comes from the rule and not from
  // starting the child.
  EXPECT_LT(fast.elapsed.count(), slow.elapsed.count());
}

// The probe calls only mkostemp, so the file is opened within the library, and that must still
// count as a create.
TEST(FaultShim, CountsTemporaryFilesMadeInsideTheCLibrary) {
  TempDir temp;
  ProbeRun run = runProbe(temp, "", "fault_shim_test", true);
  EXPECT_EQ(run.result.out, "temp=ok\ntempwrite=ok\ntempclose=ok\n");
  std::vector<std::string> ops;
  for (const FaultEvent& e : run.events) ops.push_back(e.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"create", "write", "close"}));

  ProbeRun refused = runProbe(temp, "create:1:ENOSPC", "fault_shim_test", true);
  // The first 12 characters are exactly the first line, newline included; the lines after it come
  // from a descriptor of -1.
  EXPECT_EQ(refused.result.out.substr(0, 12), "temp=ENOSPC\n");
  ProbeRun failedWrite = runProbe(temp, "write:1:EIO", "fault_shim_test", true);
  EXPECT_EQ(failedWrite.result.out, "temp=ok\ntempwrite=EIO\ntempclose=ok\n");
}

// The rule would fail every write inside, but it names another executable, so the probe passes
// whole and nothing is even logged.
TEST(FaultShim, ActsOnlyInTheNamedExecutable) {
  TempDir temp;
  ProbeRun run = runProbe(temp, "write:1+:ENOSPC", "oblimaru");
  EXPECT_EQ(run.result.out, kAllPassing);
  EXPECT_TRUE(run.events.empty());
}

}  // namespace
}  // namespace oblimaru::test
