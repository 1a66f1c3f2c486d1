/*
 * Checks the mode word, the banner, the usage screen and the day log's lines one by one, then
 * whole days through run() with fakes for the console, file store, clock, launcher and log. For a
 * whole day, runDay hands the fixture's fakes to run(), and the test reads back what they
 * recorded. Those records pile up from run to run, so loops over cases clear or replace them by
 * hand. The launcher also reads the environment file as each command starts, which makes the order
 * of launching and recording the date visible.
 */
#include "driver/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "errortrap/error_number.h"
#include "errortrap/error_trap.h"
#include "errortrap/run_error.h"
#include "launch/due.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_file_store.h"
#include "tests/support/fixed_clock.h"

namespace oblimaru {
namespace {

// The whole word has to match: L and LSX show that neither a shorter nor a longer word will do,
// and the empty word falls to launching first like the others.
TEST(RunModeTest, OnlyTheExactWordLsRecordsFirst) {
  struct Case {
    const char* word;
    RunMode mode;
  } cases[] = {
      {"LS", RunMode::RecordFirst},     {"LJ", RunMode::LaunchFirst},
      {"", RunMode::LaunchFirst},       {"L", RunMode::LaunchFirst},
      {"LSX", RunMode::LaunchFirst},    {"ls", RunMode::LaunchFirst},  // words come upper-cased
      {"\x1bLS", RunMode::LaunchFirst},  // an option word is no mode word
  };
  for (const auto& c : cases) EXPECT_EQ(selectRunMode(c.word), c.mode) << c.word;
}

// The three parts are 9, 27 and 41 bytes long, which gives the 77 columns. The first two are
// logged as text and the last as line, and the seventh call sets colour 7 for whatever is printed
// next.
TEST(BannerTest, ThreeColoursOf77ColumnsThenWhite) {
  test::RecordingConsole console;
  printBanner(console);
  ASSERT_EQ(console.calls.size(), 7u);
  EXPECT_EQ(console.calls[0], "color 4");
  EXPECT_EQ(console.calls[1], "text OBLIMARU ");
  EXPECT_EQ(console.calls[2], "color 3");
  EXPECT_EQ(console.calls[3], "text For MS-DOS Ver.1.95 By HOZU");
  EXPECT_EQ(console.calls[4], "color 2");
  // Drops the five characters the recording console puts before the text, so the offsets below
  // count within the contact part itself.
  const std::string contact = console.calls[5].substr(5);
  EXPECT_EQ(console.calls[5].substr(0, 5), "line ");
  EXPECT_EQ(contact.size(), 41u);
  // Two blanks open the part and one closes it: indexes 2 and 39 of the 41 bytes are the first and
  // last that are not blank, a stretch of 38.
  EXPECT_EQ(contact.substr(0, 2), "  ");
  EXPECT_NE(contact[2], ' ');
  EXPECT_EQ(contact.back(), ' ');
  EXPECT_NE(contact[contact.size() - 2], ' ');
  EXPECT_EQ(console.calls[6], "color 7");
}

// 18 line calls and one beep make 19. The wait for a key is not logged among the calls; its trace
// is that the queued key is gone at the end.
TEST(UsageTest, EighteenLinesThenAKeyThenTheBeep) {
  test::RecordingConsole console;
  console.keys.push_back("x");
  showUsage(console);
  ASSERT_EQ(console.calls.size(), 19u);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(console.calls[i].substr(0, 5), "line ");
  EXPECT_EQ(console.calls[18], "beep");
  EXPECT_TRUE(console.keys.empty());
}

// Column (from 1) at which byte offset `at` of a Shift-JIS line is shown: a
// double-byte character fills two columns, so columns follow the bytes.
int columnOf(const std::string& line, size_t at) {
  // Columns count from 1, so 22 bytes of whole characters before `at` give column 23. `at` has to
  // be where a character starts: an offset on a second byte gives the column after that character.
  int column = 1;
  for (size_t i = 0; i < at;) {
    const size_t width = isLeadByte(line[i]) ? 2 : 1;
    column += static_cast<int>(width);
    i += width;
  }
  return column;
}

TEST(UsageTest, LinesHaveTheirLengthsAndTheMarksLineUp) {
  test::RecordingConsole console;
  console.keys.push_back("x");
  showUsage(console);
  std::vector<std::string> lines;
  for (int i = 0; i < 18; ++i) lines.push_back(console.calls[i].substr(5));
  // Lengths are in bytes, so a full-width character counts as two. A zero is an empty line, which
  // still arrives as a line call of its own.
  const size_t lengths[18] = {0, 0, 0, 58, 0, 0, 46, 0, 50, 43, 24, 24, 40, 0, 0, 24, 0, 0};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(lines[i].size(), lengths[i]) << "line " << i + 1;
  const std::string& example = lines[9];
  const size_t star = example.find("*,A:\\DOS\\CHKDSK.EXE");
  // Stops the test when the mark is missing, because columnOf walks up to the offset it is given
  // and npos would take it past the end of the line.
  ASSERT_NE(star, std::string::npos);
  EXPECT_EQ(columnOf(example, star), 23);
  EXPECT_EQ(columnOf(lines[10], lines[10].find("--")), 23);
  // The line is 24 bytes long, so its last two bytes begin at offset 22, the same column as the
  // star and the dashes above.
  EXPECT_EQ(columnOf(lines[11], lines[11].size() - 2), 23);  // the arrow, a double-byte character
  EXPECT_EQ(columnOf(lines[12], 22), 23);                    // after 11 full-width spaces
}

// With no key queued the wait raises InputEnded, which leaves showUsage after its 18 lines are out
// and before the beep.
TEST(UsageTest, EndOfInputEndsTheWaitWithoutTheBeep) {
  test::RecordingConsole console;
  EXPECT_THROW(showUsage(console), InputEnded);
  EXPECT_EQ(console.calls.size(), 18u);
}

// ---------------------------------------------------------------------------
// Whole days in-process: the run over a recording console, an in-memory file
// store, a fixed clock and a launcher that only records.

// Notes each command with the environment file's first line at that moment,
// and raises `failWith` at the launch numbered `failAt` (from 1).
class RecordingLauncher : public Launcher {
 public:
  // Takes a function rather than the bytes, because the content has to be read afresh at each
  // launch to show whether the date has changed by then.
  explicit RecordingLauncher(std::function<Bytes()> fileNow) : fileNow_(std::move(fileNow)) {}

  CommandEnd launch(Console&, const Bytes& command) override {
    const Bytes file = fileNow_();
    launched.push_back(command);
    // In a file without a CR, find gives npos and substr then takes the whole content as the first
    // line.
    firstLineAtLaunch.push_back(file.substr(0, file.find('\r')));
    // The command is noted before the failure is raised, so a launch that fails still counts in
    // `launched`. Launches number from 1, so a failAt of 0 matches none.
    if (static_cast<int>(launched.size()) == failAt) raiseError(failWith);
    // Ends go with launches by count: launch 2 takes ends[1], and past the list the default
    // CommandEnd is returned. Clearing `launched` restarts this numbering, and that of failAt with
    // it.
    return launched.size() <= ends.size() ? ends[launched.size() - 1] : CommandEnd{};
  }

  std::vector<Bytes> launched;
  std::vector<Bytes> firstLineAtLaunch;
  int failAt = 0;
  int failWith = kErrIllegalArgument;
  std::vector<CommandEnd> ends;  // how launch n ends; exit status 0 past the list

 private:
  std::function<Bytes()> fileNow_;
};

// The day's record as lines, each with "!" before it for a warning.
class RecordingDayLog : public DayLog {
 public:
  void write(Level level, std::string_view line) noexcept override {
    // The level goes into the text itself, so one comparison of strings covers both the level and
    // the wording.
    lines.push_back((level == Level::Warning ? "!" : "") + std::string(line));
  }
  std::vector<std::string> lines;
};

const Bytes kName = "daily.env";
// Due at the fixture's clock: last run on the 5th, earliest hour 00, and two entries that both
// yield a launch on the 6th. The recorded form differs in the date alone, so comparing with it
// also shows that the rest of the file came through unchanged.
const Bytes kTwoDue = "2024-05-05\r\n00\r\n*,echo a\r\n06,*,echo b\r\n";
const Bytes kTwoDueRecorded = "2024-05-06\r\n00\r\n*,echo a\r\n06,*,echo b\r\n";

class DayInProcess : public ::testing::Test {
 protected:
  test::RecordingConsole console;
  test::FakeFileStore files;
  test::FixedClock clock{{2024, 5, 6, 10, 0, 0, 0}};  // Monday 6 May 2024, 10:00
  // The lambda reaches the store through `this`, so it reads the current content even after a test
  // assigns a fresh FakeFileStore to `files`.
  RecordingLauncher launcher{[this] { return files.bytesOf(kName); }};
  RecordingDayLog dayLog;

  // run() asks for its words by number: 1 gives the file name, 2 the mode word, and 0 or a number
  // past 2 an empty word.
  int runDay(const Bytes& modeWord) {
    const Bytes words[] = {"", kName, modeWord};
    return run({console, clock, files, launcher, dayLog,
                [&](int n) { return n <= 2 ? words[n] : ""; }, refusal});
  }

  // Who else may change the file, as the platform would answer for root.
  std::function<std::optional<OtherWriter>(const Bytes&)> refusal;

  // What the run printed between the banner and the hand-back.
  std::vector<std::string> printed() const {
    // Nine calls are the least a run can leave: takeOver, the banner's seven and handBack. The
    // run's own output therefore starts at index 8 and ends before the last call.
    EXPECT_GE(console.calls.size(), 9u);
    EXPECT_EQ(console.calls.front(), "takeOver");
    EXPECT_EQ(console.calls[1], "color 4") << "the banner comes first";
    EXPECT_EQ(console.calls.back(), "handBack");
    // EXPECT does not stop the function, so a shorter record has to be turned away here, before
    // begin() + 8 could pass end() - 1.
    if (console.calls.size() < 9) return {};
    return {console.calls.begin() + 8, console.calls.end() - 1};
  }

  // Nothing written: no create, no replace, no backup, no write in place.
  void expectNothingWritten() const {
    for (const std::string& call : files.log) {
      for (const char* write : {"create", "replace", "backup", "inPlace"}) {
        // rfind from position 0 matches at the start of the entry alone, so a call is judged by
        // its leading word and not by a file name that happens to contain one of these.
        EXPECT_NE(call.rfind(write, 0), 0u) << call;
      }
    }
  }
};

std::string announced(std::string_view command) { return "line " + announcementLine(command); }

// The fatal report of a redirected run: a line end, the message, the location.
void expectReport(const std::vector<std::string>& lines, size_t at, int number) {
  // The report has to be the last thing printed: after two announcements `at` is 2 and exactly 5
  // lines are wanted. The ASSERT also guards the indexing below; when it fails it leaves this
  // helper, not the calling test.
  ASSERT_EQ(lines.size(), at + 3);
  EXPECT_EQ(lines[at], "line ");
  EXPECT_EQ(lines[at + 1], "line " + std::string(errorMessage(number)));
  EXPECT_EQ(lines[at + 2].rfind("line line=[No line number]  module=OBLIM    at address ", 0), 0u)
      << lines[at + 2];
}

// Each reason for doing nothing is tried in both modes, and the exit status is 0 in each. In the
// second case the file wants hour 11 while the clock stands at 10; in the third the day is due and
// the lock alone prevents it.
TEST_F(DayInProcess, QuietEndsPrintOnlyTheBannerAndTouchNothing) {
  struct Case {
    const char* what;
    Bytes file;
    bool heldByOther;
  } cases[] = {
      {"today already recorded", "2024-05-06\r\n00\r\n*,echo a\r\n", false},
      {"the earliest hour not yet come", "2024-05-05\r\n11\r\n*,echo a\r\n", false},
      {"another run holds the lock", kTwoDue, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console.calls.clear();
    files.putFile(kName, c.file);
    files.node(kName)->heldByOther = c.heldByOther;
    // Cleared after the setup, so that expectNothingWritten judges the calls of the two runs and
    // not those that prepared the file.
    files.log.clear();
    for (const char* mode : {"LJ", "LS"}) {
      EXPECT_EQ(runDay(mode), 0);
      EXPECT_EQ(printed(), std::vector<std::string>{}) << mode;
      // printed() counts from the first call, so the calls of the LJ run have to be gone before
      // the LS run starts.
      console.calls.clear();
    }
    EXPECT_EQ(files.bytesOf(kName), c.file);
    expectNothingWritten();
    EXPECT_TRUE(launcher.launched.empty());
    EXPECT_EQ(dayLog.lines, std::vector<std::string>{}) << "a quiet run records nothing";
  }
}

TEST_F(DayInProcess, LaunchFirstAnnouncesLaunchesThenRecords) {
  files.putFile(kName, kTwoDue);
  EXPECT_EQ(runDay("LJ"), 0);
  EXPECT_EQ(printed(), (std::vector<std::string>{announced("echo a"), announced("echo b")}));
  EXPECT_EQ(launcher.launched, (std::vector<Bytes>{"echo a", "echo b"}));
  EXPECT_EQ(launcher.firstLineAtLaunch, (std::vector<Bytes>{"2024-05-05", "2024-05-05"}))
      << "the day is recorded after the last command";
  EXPECT_EQ(files.bytesOf(kName), kTwoDueRecorded);
}

// Screen output, launches and final file are the same as for LJ. What tells the modes apart is the
// first line seen at each launch, here already the 6th.
TEST_F(DayInProcess, RecordFirstRecordsThenAnnouncesAndLaunches) {
  files.putFile(kName, kTwoDue);
  EXPECT_EQ(runDay("LS"), 0);
  EXPECT_EQ(printed(), (std::vector<std::string>{announced("echo a"), announced("echo b")}));
  EXPECT_EQ(launcher.launched, (std::vector<Bytes>{"echo a", "echo b"}));
  EXPECT_EQ(launcher.firstLineAtLaunch, (std::vector<Bytes>{"2024-05-06", "2024-05-06"}))
      << "the day is recorded before the first command";
  EXPECT_EQ(files.bytesOf(kName), kTwoDueRecorded);
}

// A bad end does not stop the day: exit status 3 and signal 15 are logged as warnings, the
// remaining commands still start, and in LJ the date is still recorded after them.
TEST_F(DayInProcess, TheDayLogNotesEachLaunchAndTheDateInTheOrderOfTheMode) {
  const Bytes monday = "\x8C\x8E";  // 月
  const Bytes file =
      "2024-05-05\r\n00\r\n*,echo a\r\n06," + monday + ",*,twice " + monday + "\r\n*,killed\r\n";
  struct Case {
    const char* mode;
    std::vector<std::string> lines;
  } cases[] = {
      {"LJ",
       {"daily.env LJ \"echo a\": exit status 0", "!daily.env LJ \"twice 月\": exit status 3",
        "!daily.env LJ \"twice 月\": exit status 3", "!daily.env LJ \"killed\": ended by signal 15",
        "daily.env LJ: date 2024-05-06 recorded"}},
      {"LS",
       {"daily.env LS: date 2024-05-06 recorded", "daily.env LS \"echo a\": exit status 0",
        "!daily.env LS \"twice 月\": exit status 3", "!daily.env LS \"twice 月\": exit status 3",
        "!daily.env LS \"killed\": ended by signal 15"}},
      {"XX", {}},  // any other word is LJ
  };
  // These are LJ's own lines, mode word included, so a run started with XX is logged as LJ.
  cases[2].lines = cases[0].lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    files = test::FakeFileStore();
    files.putFile(kName, file);
    launcher.launched.clear();
    // One end for each launch, in order. The entry with both 06 and 月 is launched twice on Monday
    // the 6th, so it takes the second and third ends, and the last command takes the fourth.
    launcher.ends = {{},
                     {CommandEnd::How::Exited, 3},
                     {CommandEnd::How::Exited, 3},
                     {CommandEnd::How::Signalled, 15}};
    dayLog.lines.clear();
    EXPECT_EQ(runDay(c.mode), 0);
    EXPECT_EQ(dayLog.lines, c.lines);
  }
}

TEST_F(DayInProcess, TheDayLogNotesAFailedStartAndADateNotRecorded) {
  console.outRedirected = true;
  struct Case {
    const char* what;
    const char* mode;
    int failLaunchAt;
    bool failRewrite;
    std::vector<std::string> lines;
  } cases[] = {
      {"the first command cannot start: nothing after it, no date in LJ",
       "LJ",
       1,
       false,
       {"!daily.env LJ \"echo a\": not started (error 5)"}},
      {"the second cannot start, the date was recorded first",
       "LS",
       2,
       false,
       {"daily.env LS: date 2024-05-06 recorded", "daily.env LS \"echo a\": exit status 0",
        "!daily.env LS \"echo b\": not started (error 5)"}},
      {"the rewrite fails after the commands",
       "LJ",
       0,
       true,
       {"daily.env LJ \"echo a\": exit status 0", "daily.env LJ \"echo b\": exit status 0",
        "!daily.env LJ: date not recorded (error 61)"}},
      {"the rewrite fails before the commands: none runs",
       "LS",
       0,
       true,
       {"!daily.env LS: date not recorded (error 61)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files = test::FakeFileStore();
    files.putFile(kName, kTwoDue);
    // The first BeginWrite is the one for the new date, so this failure falls after both commands
    // in LJ but before the first in LS, where no command starts then.
    if (c.failRewrite) files.failAt(test::FakeFileStore::Call::BeginWrite, 1, kErrDiskFull);
    // failAt is compared with the size of this list, so it has to be empty for failLaunchAt to
    // count this run's launches.
    launcher.launched.clear();
    launcher.ends.clear();
    launcher.failAt = c.failLaunchAt;
    dayLog.lines.clear();
    // run() returns 0 after a failed start or rewrite too; the failure shows in the log and the
    // printed report, not in the status.
    EXPECT_EQ(runDay(c.mode), 0);
    EXPECT_EQ(dayLog.lines, c.lines);
  }
}

TEST_F(DayInProcess, ALaunchFailureEndsTheRunWithTheFatalReport) {
  struct Case {
    const char* mode;
    Bytes fileAfter;  // launch-first: untouched; record-first: recorded already
  } cases[] = {{"LJ", kTwoDue}, {"LS", kTwoDueRecorded}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    console.calls.clear();
    console.outRedirected = true;  // the report without its key prompt
    // A fresh store also drops the calls logged for the previous case, which expectNothingWritten
    // would otherwise count.
    files = test::FakeFileStore();
    files.putFile(kName, kTwoDue);
    launcher.launched.clear();
    launcher.failAt = 1;
    launcher.failWith = kErrIllegalArgument;
    EXPECT_EQ(runDay(c.mode), 0);
    const std::vector<std::string> lines = printed();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], announced("echo a"));
    // The second command is announced although the first fails to start: the announcements of the
    // due commands come out before the first launch.
    EXPECT_EQ(lines[1], announced("echo b"));
    expectReport(lines, 2, kErrIllegalArgument);
    EXPECT_EQ(launcher.launched, std::vector<Bytes>{"echo a"}) << "nothing after the failure";
    EXPECT_EQ(files.bytesOf(kName), c.fileAfter);
    // The std::string makes this compare contents rather than pointers. LS is left out because it
    // has already written the date when the launch fails.
    if (c.mode == std::string("LJ")) expectNothingWritten();
  }
}

TEST_F(DayInProcess, AFailureAfterTheTwentiethGroupIsReportedAtOnce) {
  // 21 daily entries: the reading ends after the twentieth without a failure,
  // so the trap does not fire again; the rewrite then fails as it reads the
  // rest of the file (the 21st group) to copy it.
  Bytes file = "2024-05-05\r\n00\r\n";
  std::vector<Bytes> commands;
  for (int n = 1; n <= 21; ++n) {
    file += "*,echo " + std::to_string(n) + "\r\n";
    // The 21st entry is in the file but not among the expected commands, since the reading stops
    // before it.
    if (n <= 20) commands.push_back("echo " + std::to_string(n));
  }
  files.putFile(kName, file);
  files.failAt(test::FakeFileStore::Call::ReadRange, 1, kErrIoDevice);
  console.outRedirected = true;
  EXPECT_EQ(runDay("LJ"), 0);
  EXPECT_EQ(launcher.launched, commands) << "each of the twenty once, none a second time";
  const std::vector<std::string> lines = printed();
  // 20 announcements and the 3 lines of the report make 23, so the report begins at index 20.
  ASSERT_EQ(lines.size(), 23u);
  expectReport(lines, 20, kErrIoDevice);
  EXPECT_EQ(files.bytesOf(kName), file);
  expectNothingWritten();
}

// The refusal comes before either phase. The report starts at index 0, so nothing was announced,
// and in both modes no command starts and the date stays at the 5th.
TEST_F(DayInProcess, AFileOthersMayChangeIsRefusedBeforeItsPhases) {
  console.outRedirected = true;
  std::vector<Bytes> asked;
  refusal = [&](const Bytes& name) -> std::optional<OtherWriter> {
    asked.push_back(name);
    return OtherWriter{OtherWriter::Kind::Others, "/srv/day", ""};
  };
  for (const char* mode : {"LJ", "LS"}) {
    SCOPED_TRACE(mode);
    console.calls.clear();
    files = test::FakeFileStore();
    files.putFile(kName, kTwoDue);
    launcher.launched.clear();
    dayLog.lines.clear();
    EXPECT_EQ(runDay(mode), 0);
    expectReport(printed(), 0, kErrPathAccess);
    EXPECT_EQ(launcher.launched, std::vector<Bytes>{});
    EXPECT_EQ(files.bytesOf(kName), kTwoDue);
    expectNothingWritten();
    EXPECT_EQ(dayLog.lines, std::vector<std::string>{"!daily.env " + std::string(mode) +
                                                     ": not run as root (error 75): /srv/day is "
                                                     "writable by others"});
  }
  // A quiet run asks nothing.
  asked.clear();
  files.putFile(kName, kTwoDueRecorded);
  EXPECT_EQ(runDay("LJ"), 0);
  EXPECT_EQ(asked, std::vector<Bytes>{});
}

// The file at the name when the day is recorded is not the one judged at the
// start: another was put there while the commands ran (LJ) or before the
// rewrite looked (LS). It is judged again before anything is written to it.
TEST_F(DayInProcess, AFileFoundInPlaceOfTheOneReadIsJudgedBeforeItIsWritten) {
  console.outRedirected = true;
  const Bytes theirs = "2024-05-05\r\n00\r\n*,echo theirs\r\n";
  int asked = 0;
  refusal = [&](const Bytes&) -> std::optional<OtherWriter> {
    if (++asked == 1) return std::nullopt;  // the file read was safe
    return OtherWriter{OtherWriter::Kind::Owner, "/srv/day/daily.env", "mallory"};
  };
  for (const char* mode : {"LJ", "LS"}) {
    SCOPED_TRACE(mode);
    console.calls.clear();
    files = test::FakeFileStore();
    files.putFile(kName, kTwoDue);
    // The first look belongs to the opening, so the swap at the second comes after the original
    // file was read and judged. The hook is set after the store is replaced, because the
    // assignment would discard it.
    files.onLook = [&](int look) {
      if (look == 2) files.putFile(kName, theirs);  // the rewrite's first look
    };
    launcher.launched.clear();
    dayLog.lines.clear();
    // The count decides the answer, so it restarts for each mode; otherwise the LS run would be
    // refused at its first question.
    asked = 0;
    EXPECT_EQ(runDay(mode), 0);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(files.bytesOf(kName), theirs);
    expectNothingWritten();
    const std::string refused = "!daily.env " + std::string(mode) +
                                ": not run as root (error 75): /srv/day/daily.env is owned by "
                                "the user mallory";
    // Searched for rather than compared as a whole list, since in LJ the two finished commands are
    // logged ahead of the refusal.
    EXPECT_NE(std::find(dayLog.lines.begin(), dayLog.lines.end(), refused), dayLog.lines.end())
        << ::testing::PrintToString(dayLog.lines);
    const std::vector<std::string> shown = printed();
    ASSERT_GE(shown.size(), 3u);
    // For the same reason the report is cut from the end: in LJ the announcements stand before it.
    expectReport({shown.end() - 3, shown.end()}, 0, kErrPathAccess);
  }
}

TEST(DayLogLines, ControlBytesAndInvalidUtf8AreWrittenAsHex) {
  // Escaping goes byte by byte. C2 85 is the control character U+0085 and becomes hex, while C2 A0
  // is U+00A0 and stays. E6 9C lacks its third byte, and F4 90 80 80 would be U+110000, one past
  // the last code point. The string that starts with a zero byte needs its length given, or it
  // would be taken as empty.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain \\ text \xe6\x9c\x88", "plain \\ text \xe6\x9c\x88"},
      {"a\r\nb", "a\\x0D\\x0Ab"},
      {std::string("\x00\x1b\x7f", 3), "\\x00\\x1B\\x7F"},
      {"c1 \xc2\x85 nbsp \xc2\xa0", "c1 \\xC2\\x85 nbsp \xc2\xa0"},
      {"lone \xff \x83 \xe6\x9c", "lone \\xFF \\x83 \\xE6\\x9C"},
      {"overlong \xc0\xaf surrogate \xed\xa0\x80", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
      {"\xf0\x9f\x98\x80 past \xf4\x90\x80\x80", "\xf0\x9f\x98\x80 past \\xF4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logSafe(c.in), c.out) << c.in;
    // Backslashes pass through unchanged, so an \x0D written by the first pass is plain text to
    // the second.
    EXPECT_EQ(logSafe(c.out), c.out) << "made safe, it stays";
  }
  RecordingDayLog log;
  // A CR LF inside a command has to come out as hex, so that one finished command stays one line
  // of the log.
  logCommandEnded(log, kName, "LJ", "echo a\r\nDec 21 00:00:00 host sshd[1]: FORGED", CommandEnd{});
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "daily.env LJ \"echo a\\x0D\\x0ADec 21 00:00:00 host sshd[1]: FORGED\": "
                           "exit status 0"});
}

// The hour is worked out from the character codes: for "ec", (101 - 48) * 10 + (99 - 48) = 530 +
// 51 = 581. The message quotes those two characters, not the whole text passed in. The long
// command has 125 bytes, one past the limit.
TEST(DayLogLines, ADayThatCannotComePointsToTheChecker) {
  struct Case {
    DayFault fault;
    Bytes text;
    std::string line;
  } cases[] = {
      {DayFault::HourTooShort, "7",
       "!daily.env LJ: the earliest hour \"7\" is shorter than two characters: the reading "
       "stops there (error 5) and no command ever runs; see: oblimaru-check daily.env"},
      {DayFault::HourOver24, "echo a\n",
       "!daily.env LJ: the earliest hour \"ec\" reads as 581, past 24, so no run is ever due; "
       "see: oblimaru-check daily.env"},
      {DayFault::CommandTooLong, std::string(125, 'x'),
       "!daily.env LJ: \"" + std::string(125, 'x') +
           "\" is longer than 124 bytes and never starts (error 5); see: oblimaru-check daily.env"},
      {DayFault::Created, "",
       "!daily.env LJ: the file did not exist and was created, with no commands; see: "
       "oblimaru-check daily.env"},
  };
  for (const Case& c : cases) {
    RecordingDayLog log;
    logDayCannotCome(log, "daily.env", "LJ", c.fault, c.text);
    EXPECT_EQ(log.lines, std::vector<std::string>{c.line});
  }
}

TEST(DayLogLines, AreUtf8FileNameAndCommandAlike) {
  // The journal takes UTF-8: a Shift-JIS file name is converted as the
  // command is ("日記.env", "echo ソ").
  RecordingDayLog log;
  const Bytes name = "\x93\xfa\x8b\x4c.env";
  // The second byte of ソ is 5C, the code of a backslash, so the conversion has to take 83 5C as
  // one character; it comes out as E3 82 BD.
  logCommandEnded(log, name, "LJ", "echo \x83\x5c", CommandEnd{});
  logDateRecorded(log, name, "LJ", "2024-05-06");
  logDateNotRecorded(log, name, "LS", kErrDiskFull);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "\xe6\x97\xa5\xe8\xa8\x98.env LJ \"echo \xe3\x82\xbd\": exit status 0",
                           "\xe6\x97\xa5\xe8\xa8\x98.env LJ: date 2024-05-06 recorded",
                           "!\xe6\x97\xa5\xe8\xa8\x98.env LS: date not recorded (error 61)"}));
}

}  // namespace
}  // namespace oblimaru
