/*
 * Runs runAgain against an in-memory store and a clock fixed at 21 December 2026, and checks its
 * three results together: the status, the file's bytes and what the user is told. A file whose
 * field 1 holds today's date gets the day before's there and keeps its other bytes; in the other
 * cases nothing is written and the message says why. The last tests inject a held lock, a failing
 * replace and changes made between reading and writing, to follow the error paths and the retry
 * loop.
 */
#include "edit/again.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/fake_file_store.h"
#include "tests/support/fixed_clock.h"

namespace oblimaru::edit {
namespace {

// Collects the messages in one string, each ended by a newline, so a test can search it for a
// part. runAgain speaks through say alone, so the two asking methods return fixed answers.
class NoteUser : public EditUser {
 public:
  std::string told;
  void say(std::string_view text) override {
    told += text;
    told += '\n';
  }
  bool canAsk() override { return false; }
  char ask(std::string_view, std::string_view, char) override { return 0; }
};

ClockReading at(int year, int month, int day, int hour = 9) {
  return {year, month, day, hour, 0, 0, 0};
}

TEST(AgainTest, TheDayBeforeByTheCalendar) {
  struct Case {
    ClockReading today;
    const char* before;
  };
  // Each date but the first crosses a month or year boundary. 2100 is divisible by 100 but not by
  // 400 and has no 29 February, while 2000 is divisible by 400 and has one.
  const Case cases[] = {
      {at(2026, 12, 21), "2026-12-20"}, {at(2026, 1, 1), "2025-12-31"},
      {at(2024, 3, 1), "2024-02-29"},   {at(2100, 3, 1), "2100-02-28"},
      {at(2000, 3, 1), "2000-02-29"},   {at(2026, 5, 1), "2026-04-30"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dateTextOfDayBefore(c.today), c.before) << c.before;
  }
}

TEST(AgainTest, FieldOneAloneGetsTheDayBeforeWhenItHoldsToday) {
  struct Case {
    const char* why;
    Bytes file;
    int status;
    Bytes after;         // the file afterwards
    std::string saysIt;  // a part of what the user is told
  };
  // Odd blanks, quotes and a missing last line end are there on purpose: they have to come back
  // byte for byte, which shows that the tail is copied and not written out anew from its fields.
  const Bytes rest = "07\r\n*,echo a\r\n 1 , \"x\" ,echo b";
  // In the quoted case the replaced span runs from the opening quote to the line end, so the two
  // leading blanks stay while the quotes and the blank after them go. With LF-only ends, field 1
  // runs on to the first comma, 15 bytes against the date's 10, and is refused as too long. With
  // no hour after field 1, the date is still put back and the message shows a question mark.
  const Case cases[] = {
      {"the file's own form", "2026-12-21\r\n" + rest, kEditWritten, "2026-12-20\r\n" + rest,
       "the next run at or after the earliest hour 7"},
      {"quotes and blanks around it", "  \"2026-12-21\" \r\n" + rest, kEditWritten,
       "  2026-12-20\r\n" + rest, "2026-12-20"},
      {"field 2 on line 1", "2026-12-21,07\r\n*,echo a\r\n", kEditWritten,
       "2026-12-20,07\r\n*,echo a\r\n", "2026-12-20"},
      {"a bare CR ends it", "2026-12-21\r07\r\n*,x\r\n", kEditWritten, "2026-12-20\r07\r\n*,x\r\n",
       "2026-12-20"},
      {"field 1 alone, no line end", "2026-12-21", kEditWritten, "2026-12-20", "hour ?"},
      {"a Ctrl-Z right after it", "2026-12-21\x1A\r\n07\r\n", kEditWritten,
       "2026-12-20\x1A\r\n07\r\n", "2026-12-20"},
      {"yesterday already", "2026-12-20\r\n" + rest, kEditNotWritten, "2026-12-20\r\n" + rest,
       "holds 2026-12-20, not today's date 2026-12-21"},
      {"another year's day", "2025-12-21\r\n" + rest, kEditNotWritten, "2025-12-21\r\n" + rest,
       "not today's date"},
      {"an empty file", "", kEditNotWritten, "", "not today's date"},
      {"LF-only line ends swallow the hour", "2026-12-21\n07\n*,echo a\n", kEditNotWritten,
       "2026-12-21\n07\n*,echo a\n", "oblimaru-edit --repair daily.env"},
      {"a byte that is not shown raw", "\x1B]0;x\x07\r\n07\r\n", kEditNotWritten,
       "\x1B]0;x\x07\r\n07\r\n", "holds \\x1B]0;x\\x07, not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::FakeFileStore store;
    store.putFile("daily.env", c.file);
    test::FixedClock clock{at(2026, 12, 21)};
    NoteUser user;
    EXPECT_EQ(runAgain(store, "daily.env", "daily.env", clock, user, EditMessages()), c.status);
    EXPECT_EQ(store.bytesOf("daily.env"), c.after);
    // The hour is shown as the number that was read, so 07 in the file appears as 7 in the
    // message.
    EXPECT_NE(user.told.find(c.saysIt), std::string::npos) << user.told;
    EXPECT_FALSE(store.exists("daily.env.bak"));
    for (const std::string& call : store.log) {
      EXPECT_EQ(call.find("backup"), std::string::npos) << call;
    }
  }
}

TEST(AgainTest, AMissingFileOrAHeldLockWritesNothingAndNeverWaits) {
  test::FixedClock clock{at(2026, 12, 21)};
  {
    test::FakeFileStore store;
    NoteUser user;
    EXPECT_EQ(runAgain(store, "daily.env", "daily.env", clock, user, EditMessages()),
              kEditNotWritten);
    // The opening reports the file as absent and runAgain returns at once, before it reads or
    // stores anything.
    EXPECT_FALSE(store.exists("daily.env")) << "nothing is created";
    EXPECT_NE(user.told.find("no such file"), std::string::npos) << user.told;
  }
  {
    test::FakeFileStore store;
    store.putFile("daily.env", "2026-12-21\r\n07\r\n");
    // A held lock ends runAgain in its first round; the retry loop is for files that change, not
    // for locks.
    store.node("daily.env")->heldByOther = true;
    NoteUser user;
    EXPECT_EQ(runAgain(store, "daily.env", "daily.env", clock, user, EditMessages()),
              kEditNotWritten);
    EXPECT_EQ(store.bytesOf("daily.env"), "2026-12-21\r\n07\r\n");
    EXPECT_NE(user.told.find("holds its lock now"), std::string::npos) << user.told;
  }
  {
    test::FakeFileStore store;
    store.putFile("daily.env", "2026-12-21\r\n07\r\n");
    // The error is raised at the step that would put the new content in place, so the old bytes
    // still stand. It reaches the catch around the whole loop, which turns number 61 into words,
    // here in Japanese.
    store.failAt(test::FakeFileStore::Call::Replace, 1, 61);
    NoteUser user;
    EXPECT_EQ(runAgain(store, "daily.env", "daily.env", clock, user, EditMessages(true)),
              kEditNotWritten);
    EXPECT_EQ(store.bytesOf("daily.env"), "2026-12-21\r\n07\r\n");
    EXPECT_NE(user.told.find("何も書いていません: ディスクに空きがありません（エラー 61）"),
              std::string::npos)
        << user.told;
  }
}

TEST(AgainTest, AFileChangedBeforeTheWriteIsReadAgain) {
  test::FixedClock clock{at(2026, 12, 21)};
  {
    // Changed once (the hour edited meanwhile): the second round writes what
    // the file holds then.
    test::FakeFileStore store;
    store.putFile("daily.env", "2026-12-21\r\n07\r\n");
    // The open's look, after the file was taken: the write finds it changed.
    store.onLook = [&](int look) {
      // Changed at the first look alone, so the second round finds the file steady and can write
      // it.
      if (look == 1) store.edit("daily.env", "2026-12-21\r\n08\r\n");
    };
    NoteUser user;
    EXPECT_EQ(runAgain(store, "daily.env", "daily.env", clock, user, EditMessages()), kEditWritten)
        << user.told;
    EXPECT_EQ(store.bytesOf("daily.env"), "2026-12-20\r\n08\r\n");
    EXPECT_NE(user.told.find("earliest hour 8"), std::string::npos) << "the hour read again";
    // One look for each opening: the first round's store attempt reports a changed file, and the
    // loop opens it a second time.
    EXPECT_EQ(std::count(store.log.begin(), store.log.end(), "look daily.env"), 2)
        << "opened again";
  }
  {
    // Changed at every look: given up, nothing written.
    test::FakeFileStore store;
    store.putFile("daily.env", "2026-12-21\r\n07\r\n");
    int n = 0;
    store.onLook = [&](int) {
      // The counter makes each content differ from the one before, so every round finds a change,
      // until the round number reaches kReopenAttempts and runAgain gives up.
      store.edit("daily.env", "2026-12-21\r\n07\r\n*,x" + std::to_string(++n) + "\r\n");
    };
    NoteUser user;
    EXPECT_EQ(runAgain(store, "daily.env", "daily.env", clock, user, EditMessages()),
              kEditNotWritten);
    // The tail depends on how many looks there were, so the test compares the beginning alone:
    // today's date is still there.
    EXPECT_TRUE(store.bytesOf("daily.env").starts_with("2026-12-21\r\n"));
    EXPECT_NE(user.told.find("kept changing"), std::string::npos) << user.told;
  }
}

}  // namespace
}  // namespace oblimaru::edit
