// Bad environment files and names through the program: each gives the
// system's behaviour, the run never crashes or hangs and exits with 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <string>

#include "tests/support/blackbox.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The files that hold a date carry 1995-03-04, one day before this, so the runs below find the
// day's work still due and put this date in the first line.
const std::string kToday = "1995-03-05";

TEST(EnvfileBadInput, NamesAndFilesThatAreNoEnvironmentFile) {
  TempDir dir;
  const fs::path log = dir / "calls.log";
  const fs::path interpreter = recordingInterpreter(dir, log);
  fs::create_directory(dir / "subdir");
  // Nothing ever opens the write end, so a program that opened this for reading in blocking mode
  // would hang; the timedOut check below would show it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  struct Case {
    std::string name;
    std::string message;  // the fatal report's message, UTF-8
    const char* why;
  } cases[] = {
      {(dir / "subdir").string(), "パス名が不適切です(ERR=75)", "a directory"},
      {(dir / "fifo").string(), "パス名が不適切です(ERR=75)", "a FIFO, never waited for"},
      {"/dev/null", "デバイスが準備されていません(ERR=68)", "a device node"},
      {(dir / "a\x01"
              "b")
           .string(),
       "ファイル名が不適切です(ERR=64)", "a control character"},
      {(dir / "*.env").string(), "ファイル名が不適切です(ERR=64)", "a wildcard"},
      {"COM1:", "デバイスが準備されていません(ERR=68)", "a device name"},
      {(dir / "no" / "daily.env").string(), "パス名が見つかりません(ERR=76)",
       "a missing directory"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.args = {c.name};
    options.env = withComspec(interpreter);
    // The reports are compared as the program's own bytes (Shift-JIS).
    options.env.push_back("LC_ALL=C");
    options.fakeTime = kToday + " 08:00:00";
    const RunResult r = runProgram(options);
    EXPECT_FALSE(r.timedOut) << c.why;
    EXPECT_EQ(r.exitStatus, 0) << c.why;
    EXPECT_NE(r.out.find(sjis(c.message)), std::string::npos) << c.why << ": " << r.out;
  }
  // Every case shares this one log, so its absence after the loop shows that none of the names led
  // to a command being started.
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(fs::is_empty(dir / "subdir"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_FALSE(fs::exists(dir / "COM1:"));
}

TEST(EnvfileBadInput, BadContentIsReadAsTheFileSaysAndLosesNothing) {
  // The field stands between two commands: A before it is called, while B on its own line and C
  // after it are not, yet both must still be in the rewritten file.
  const std::string field40k(40000, 'x');
  struct Case {
    std::string before, after, calls;
    const char* why;
  } cases[] = {
      {"", kToday + "\r\n\r\n", "", "an empty file"},
      {"\x1A", kToday + "\r\n\r\n", "", "a file of one Ctrl-Z"},
      {"1995-03-04\r\n07\r\n*,A\r\n" + field40k + ",*,B\r\n*,C\r\n",
       kToday + "\r\n07\r\n*,A\r\n" + field40k + ",*,B\r\n*,C\r\n", "-c|A\n",
       "a 40,000-byte field stops the reading, the rest is kept"},
      {"1995-03-04\r\n07\r\n*,\x81\x80\xFF\x81\r\n", kToday + "\r\n07\r\n*,\x81\x80\xFF\r\n",
       "-c|\x81\x80\xFF\n", "invalid Shift-JIS passes as bytes, a lone lead byte dropped"},
  };
  // Each case gets its own directory, as a log left by an earlier case would be read as calls of
  // this one.
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path log = dir / "calls.log";
    const fs::path env = dir / "daily.env";
    writeFile(env, c.before);
    RunOptions options;
    options.args = {env.string()};
    options.env = withComspec(recordingInterpreter(dir, log));
    options.env.push_back("LC_ALL=C");  // commands pass as their bytes
    options.fakeTime = kToday + " 08:00:00";
    const RunResult r = runProgram(options);
    EXPECT_EQ(r.exitStatus, 0) << c.why;
    EXPECT_EQ(readFile(env), c.after) << c.why;
    // The log appears with the first call, so a missing log counts as no calls.
    EXPECT_EQ(fs::exists(log) ? readFile(log) : "", c.calls) << c.why;
  }
}

TEST(EnvfileBadInput, RandomBytesNeverCrashTheRun) {
  // The fixed seed gives the same bytes on every test run, so a failing round can be repeated.
  std::mt19937 random(19950305);
  TempDir dir;
  const fs::path log = dir / "calls.log";
  const fs::path env = dir / "daily.env";
  const fs::path interpreter = recordingInterpreter(dir, log);
  for (int round = 0; round < 20; ++round) {
    // The length runs from 0 to 1999, so an empty file is possible too.
    std::string bytes(random() % 2000, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    // Half of them behind a date and an hour that let the run go on: the
    // random hour text of the others mostly ends the run quietly.
    const bool goesOn = round % 2 == 0;
    // Yesterday's date makes the work due, and hour 00 has already passed at the faked 08:00.
    if (goesOn) bytes = "1995-03-04\r\n00\r\n" + bytes;
    writeFile(env, bytes);
    RunOptions options;
    options.args = {env.string()};
    options.env = withComspec(interpreter);
    options.fakeTime = kToday + " 08:00:00";
    const RunResult r = runProgram(options);
    // An ASSERT ends the whole test at the first bad round, and the signal is checked first so
    // that a crash is reported by its number.
    ASSERT_FALSE(r.signaled) << "signal " << r.signal;
    ASSERT_EQ(r.exitStatus, 0);
    if (goesOn) {
      // Ten characters of date and two of line end make 12; the random bytes behind them have no
      // fixed expected result.
      EXPECT_EQ(readFile(env).substr(0, 12), kToday + "\r\n");
    }
  }
}

}  // namespace
}  // namespace oblimaru::test
