// Whole runs of the program on real files with the clock set: the quiet ends,
// the recorded day, and the order of the phases in each run mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/blackbox.h"

namespace oblimaru::test {
namespace {

// Runs the program against a real environment file at a chosen moment, then checks what it
// printed, what the file holds afterwards and which commands reached the interpreter. The
// fixture's runAt covers the common case; tests that need an interpreter with its own behaviour
// build their RunOptions themselves. Quiet runs are bracketed by stampOf before and
// expectUnchanged after, so the stamp has to be taken once the file is written and before the
// program starts.
const std::string& kBanner = kRedirectedBanner;

// Content and modification time together: a rewrite with identical bytes still shows in the time.
struct FileStamp {
  std::string bytes;
  timespec mtime;
};

// A failed stat is reported but does not stop the test; the zeroed struct then gives a zero time.
FileStamp stampOf(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(stat(file.c_str(), &st), 0);
  return {readFile(file), st.st_mtim};
}

// Nanoseconds are compared too, because the file was written moments earlier and a rewrite could
// fall within the same second.
void expectUnchanged(const FileStamp& before, const std::filesystem::path& file) {
  FileStamp after = stampOf(file);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
}

class DayTest : public ::testing::Test, protected RunFiles {
 protected:
  // Empty args mean the environment file alone, with no mode word. A caller that passes args
  // replaces the whole list and must name the file itself.
  RunResult runAt(const std::string& time, std::vector<std::string> args = {}) {
    RunOptions options;
    options.args = args.empty() ? std::vector<std::string>{env.string()} : args;
    options.env = withComspec(interpreter);
    // The announcements and reports are compared as the program's own bytes.
    options.env.push_back("LC_ALL=C");
    options.fakeTime = time;
    return runProgram(options);
  }
};

// Hour 00 has already come, so the recorded date alone keeps this run quiet.
TEST_F(DayTest, TodayAlreadyRecordedPrintsOnlyTheBannerAndTouchesNothing) {
  writeFile(env, "2026-12-20\r\n00\r\n*,echo daily\r\n");
  FileStamp before = stampOf(env);
  RunResult r = runAt("2026-12-20 12:00:00");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kBanner);
  expectUnchanged(before, env);
  EXPECT_EQ(calls(), "");
}

TEST_F(DayTest, EarliestHourNotYetComeIsAQuietEnd) {
  writeFile(env, "2026-12-19\r\n08\r\n*,echo daily\r\n");
  FileStamp before = stampOf(env);
  RunResult r = runAt("2026-12-20 07:59:59.40");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kBanner);
  expectUnchanged(before, env);
  EXPECT_EQ(calls(), "");
}

// The other side of the boundary tested above: 07:59:59.50 rounds up to 08:00:00, so the day is
// due.
TEST_F(DayTest, HalfASecondBeforeTheHourCountsAsTheHour) {
  writeFile(env, "2026-12-19\r\n08\r\n*,echo daily\r\n");
  RunResult r = runAt("2026-12-20 07:59:59.50");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(readFile(env), "2026-12-20\r\n08\r\n*,echo daily\r\n");
  EXPECT_EQ(calls(), "-c|echo daily\n");
}

TEST_F(DayTest, WorkedExampleIsRecordedAs88Bytes) {
  const std::string monday = sjis("月");
  writeFile(env, "1995-03-04\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n05,20,*,A:\\DOS\\CHKDSK.EXE\r\n" +
                     monday + ",*,A:\\DOS\\CHKDSK.EXE\r\n");
  RunResult r = runAt("1995-03-05 09:00:00");
  EXPECT_EQ(r.exitStatus, 0);
  const std::string expected =
      "1995-03-05\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n05,20,*,A:\\DOS\\CHKDSK.EXE\r\n" + monday +
      ",*,A:\\DOS\\CHKDSK.EXE\r\n";
  // 12 bytes of date line, 4 of hour line, then 21, 27 and 24 for the entries, line ends included;
  // the Shift-JIS weekday takes two bytes.
  EXPECT_EQ(expected.size(), 88u);
  EXPECT_EQ(readFile(env), expected);
  // 1995-03-05 is a Sunday: the daily entry and the 5th run, the Monday entry does not.
  EXPECT_EQ(calls(), "-c|A:\\DOS\\CHKDSK.EXE\n-c|A:\\DOS\\CHKDSK.EXE\n");
  const std::string announce = "A:\\DOS\\CHKDSK.EXE" + sjis("を起動します。") + "\r\n";
  // Two due entries naming the same command are announced and launched separately, not merged.
  EXPECT_EQ(r.out, kBanner + announce + announce);
}

// The new file gets today's date and an empty hour line, and no entries.
TEST_F(DayTest, MissingFileInAnExistingDirectoryIsCreated) {
  RunResult r = runAt("2026-12-20 06:00:00");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(readFile(env), "2026-12-20\r\n\r\n");
}

TEST_F(DayTest, MissingDirectoryIsReportedAndNothingIsCreated) {
  std::filesystem::path name = dir / "no-such-dir" / "daily.env";
  RunResult r = runAt("2026-12-20 06:00:00", {name.string()});
  EXPECT_EQ(r.exitStatus, 0);
  const std::string message = sjis("パス名が見つかりません(ERR=76)");
  // ASSERT rather than EXPECT: if the output were shorter than this prefix, the substr below would
  // throw.
  ASSERT_EQ(r.out.substr(0, kBanner.size() + 2 + message.size() + 2),
            kBanner + "\r\n" + message + "\r\n");
  const std::string rest = r.out.substr(kBanner.size() + 2 + message.size() + 2);
  const std::string location = "line=[No line number]  module=OBLIM    at address ";
  EXPECT_EQ(rest.substr(0, location.size()), location);
  // The address itself is not compared, only its width: nine characters and the line end.
  EXPECT_EQ(rest.size(), location.size() + 9 + 2) << "no key prompt when redirected";
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-dir"));
}

TEST_F(DayTest, WhatTheReadingCouldNotUseIsKept) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    bool backup;  // the rewrite changes more than field 1: the old file kept beside
    const char* launched;
  } cases[] = {
      {"a one-byte hour text stops the reading; every entry stays",
       "2026-12-19\r\n7\r\n*,a\r\n01,*,b\r\n", "2026-12-20\r\n7\r\n*,a\r\n01,*,b\r\n", false, ""},
      {"a Ctrl-Z with bytes after it stays with them",
       "2026-12-19\r\n00\r\n*,a\r\n\x1a*,hidden\r\n", "2026-12-20\r\n00\r\n*,a\r\n\x1a*,hidden\r\n",
       false, "-c|a\n"},
      {"a Ctrl-Z that ends the file goes", "2026-12-19\r\n00\r\n*,a\r\n\x1a",
       "2026-12-20\r\n00\r\n*,a\r\n", true, "-c|a\n"},
      {"LF-only lines run into field 1", "2026-12-19\n00\n*,a\n", "2026-12-20\r\na\r\n", true, ""},
  };
  for (const auto& c : cases) {
    writeFile(env, c.before);
    // A log or backup left by an earlier case would be taken for this one's: the third case leaves
    // both, and the fourth expects no launch.
    std::filesystem::remove(log);
    std::filesystem::remove(dir / "daily.env.bak");
    RunResult r = runAt("2026-12-20 10:00:00");
    EXPECT_EQ(r.exitStatus, 0) << c.what;
    EXPECT_EQ(readFile(env), c.after) << c.what;
    EXPECT_EQ(std::filesystem::exists(dir / "daily.env.bak"), c.backup) << c.what;
    if (c.backup) {
      EXPECT_EQ(readFile(dir / "daily.env.bak"), c.before) << c.what;
    }
    EXPECT_EQ(calls(), c.launched) << c.what;
  }
}

// The log is kept between the two runs, so a single entry shows that the second launched nothing.
TEST_F(DayTest, SecondRunTheSameDayIsQuiet) {
  writeFile(env, "2026-12-19\r\n00\r\n*,echo daily\r\n");
  runAt("2026-12-20 10:00:00");
  RunResult second = runAt("2026-12-20 10:05:00");
  EXPECT_EQ(second.out, kBanner);
  EXPECT_EQ(calls(), "-c|echo daily\n");
}

// An interpreter that records line 1 of the environment file as the command sees it.
std::filesystem::path dateReadingInterpreter(const TempDir& dir, const std::filesystem::path& env,
                                             const std::filesystem::path& log) {
  // head copies the ten date characters without a line end, so echo adds it. Appending makes a
  // second launch show as a second line.
  return writeScript(dir / "date-reader.sh", "head -c 10 '" + env.string() + "' >> '" +
                                                 log.string() + "'\necho >> '" + log.string() +
                                                 "'\n");
}

TEST_F(DayTest, RecordFirstLetsTheCommandSeeTodayLaunchFirstTheOldDate) {
  struct Case {
    const char* mode;
    const char* seen;
  } cases[] = {{"LS", "2026-12-20\n"}, {"LJ", "2026-12-19\n"}, {"", "2026-12-19\n"}};
  for (const auto& c : cases) {
    writeFile(env, "2026-12-19\r\n00\r\n*,look\r\n");
    std::filesystem::remove(log);
    RunOptions options;
    options.args = {env.string()};
    // The empty mode passes no word at all, rather than an empty argument, and is expected to
    // behave as LJ.
    if (*c.mode) options.args.push_back(c.mode);
    options.env = withComspec(dateReadingInterpreter(dir, env, log));
    options.fakeTime = "2026-12-20 10:00:00";
    RunResult r = runProgram(options);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(readFile(log), c.seen) << "mode " << c.mode;
    // Whatever the order of the phases, the date is on record once the run has ended.
    EXPECT_EQ(readFile(env).substr(0, 10), "2026-12-20");
  }
}

// The command starts at 23:59:58 and sleeps three seconds, so it ends on the 21st. A date taken
// when the run began would be recorded as the 20th.
TEST_F(DayTest, LaunchFirstRecordsTheDateAtTheEndOfTheLastCommand) {
  writeFile(env, "2026-12-19\r\n00\r\n*,wait\r\n");
  std::filesystem::path script = writeScript(dir / "slow.sh", "sleep 3\n");
  RunOptions options;
  options.args = {env.string()};
  options.env = withComspec(script);
  options.fakeTime = "2026-12-20 23:59:58";
  RunResult r = runProgram(options);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(readFile(env), "2026-12-21\r\n00\r\n*,wait\r\n");
}

}  // namespace
}  // namespace oblimaru::test
