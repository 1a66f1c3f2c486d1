#include "launch/due.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/fake_console.h"

namespace oblimaru {
namespace {

const std::string kMonday = "\x8C\x8E";   // 月
const std::string kTuesday = "\x89\xCE";  // 火
// "を起動します。"
const std::string kNotice = "\x82\xF0\x8B\x4E\x93\xAE\x82\xB5\x82\xDC\x82\xB7\x81\x42";

// An entry as the reader makes it: the selectors, then the marker.
ScheduleEntry entry(std::vector<std::string> selectors, std::string command) {
  ScheduleEntry e;
  e.fields = std::move(selectors);
  e.fields.push_back("*");
  e.markerIndex = static_cast<int>(e.fields.size());
  e.command = std::move(command);
  return e;
}

TEST(DueCount, CountsDailyDayAndWeekdayOccurrences) {
  struct Case {
    std::vector<std::string> selectors;
    int mondayThe5th, tuesdayThe5th, mondayThe12th;
  };
  const Case cases[] = {
      {{}, 1, 1, 1},                            // no selectors: daily
      {{"05"}, 1, 1, 0},                        // day of the month
      {{kMonday}, 1, 0, 1},                     // weekday
      {{"05", kMonday}, 2, 1, 1},               // both match on Monday the 5th: twice
      {{"05", "05"}, 2, 2, 0},                  // a repeated selector counts each time
      {{"5"}, 0, 0, 0},                         // one digit never equals the two-digit day
      {{" 05"}, 0, 0, 0},                       // a quoted blank before the digits
      {{"\x82\x4F\x82\x54"}, 0, 0, 0},          // full-width ０５
      {{"\x8C\x8E\x97\x6A\x93\xFA"}, 0, 0, 0},  // the full word 月曜日
      {{"Mon"}, 0, 0, 0},                       // a half-width weekday name
      {{"\xB9\xDE\xC2"}, 0, 0, 0},              // half-width katakana ｹﾞﾂ
      {{"*"}, 0, 0, 0},                         // a star selector is no wildcard
  };
  for (const Case& c : cases) {
    const ScheduleEntry e = entry(c.selectors, "CMD");
    SCOPED_TRACE(testing::PrintToString(c.selectors));
    EXPECT_EQ(dueCount(e, "05", kMonday), c.mondayThe5th);
    EXPECT_EQ(dueCount(e, "05", kTuesday), c.tuesdayThe5th);
    EXPECT_EQ(dueCount(e, "12", kMonday), c.mondayThe12th);
  }
}

TEST(AnnounceDue, PrintsEachOccurrenceInFileOrder) {
  const std::string chkdsk = "A:\\DOS\\CHKDSK.EXE";
  const EntryList entries = {
      entry({}, chkdsk),                // daily
      entry({"12"}, "NOT TODAY"),       // another day
      entry({"05"}, chkdsk),            // its day
      entry({kMonday}, chkdsk),         // its weekday
      entry({"05", kMonday}, "TWICE"),  // due twice
      entry({}, ""),                    // empty command: the notice alone
  };
  test::RecordingConsole console;
  announceDue(console, entries, "05", kMonday);
  const std::vector<std::string> expected = {
      "line " + chkdsk + kNotice, "line " + chkdsk + kNotice, "line " + chkdsk + kNotice,
      "line TWICE" + kNotice,     "line TWICE" + kNotice,     "line " + kNotice,
  };
  EXPECT_EQ(console.calls, expected);
}

TEST(AnnounceDue, NothingDuePrintsNothing) {
  test::RecordingConsole console;
  announceDue(console, {}, "05", kMonday);
  announceDue(console, {entry({"06", kTuesday}, "X")}, "05", kMonday);
  EXPECT_TRUE(console.calls.empty());
}

// Returns the error number announceDue raised, 0 when it raised none.
int announceError(test::RecordingConsole& console, const EntryList& entries) {
  try {
    announceDue(console, entries, "05", kMonday);
  } catch (const RunError& error) {
    return error.number();
  }
  return 0;
}

TEST(AnnounceDue, LineLongerThanTextLimitRaises5) {
  // 32,753 bytes and the 14-byte notice make exactly 32,767.
  const std::string longest(32753, 'x');
  test::RecordingConsole console;
  EXPECT_EQ(announceError(console, {entry({}, longest)}), 0);
  ASSERT_EQ(console.calls.size(), 1u);
  EXPECT_EQ(console.calls[0], "line " + longest + kNotice);

  // One byte more cannot be announced; lines before it are already out, and an
  // entry not due today is never joined at all.
  test::RecordingConsole second;
  const std::string tooLong(32754, 'x');
  EXPECT_EQ(announceError(second, {entry({"12"}, tooLong), entry({}, "A"), entry({}, tooLong),
                                   entry({}, "B")}),
            kErrIllegalArgument);
  EXPECT_EQ(second.calls, std::vector<std::string>{"line A" + kNotice});
}

TEST(AnnounceDue, MemoryRunningOutRaises14) {
  const EntryList entries = {entry({}, "CMD")};
  test::RecordingConsole console;
  int number = 0;
  try {
    test::FailingAllocations noMemory;
    announceDue(console, entries, "05", kMonday);
  } catch (const RunError& error) {
    number = error.number();
  } catch (...) {
    number = -1;  // anything but a RunError would escape the error trap
  }
  EXPECT_EQ(number, kErrOutOfStringSpace);
  EXPECT_TRUE(console.calls.empty());
}

}  // namespace
}  // namespace oblimaru
