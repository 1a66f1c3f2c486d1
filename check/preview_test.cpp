// The preview against the run's rules: the quiet ends, the order of the
// announcements, and what a failing launch leaves undone.
#include "check/preview.h"

#include <gtest/gtest.h>

#include <tuple>

namespace oblimaru::check {
namespace {

ClockReading at(int y, int m, int d, int h, int min = 0, int s = 0, int hs = 0) {
  return {y, m, d, h, min, s, hs};
}

const Bytes kName = "daily.env";

// The commands of the reading's entries `which`, in that order.
std::vector<Bytes> commandsOf(const FileReading& r, const std::vector<std::size_t>& which) {
  std::vector<Bytes> out;
  for (std::size_t e : which) out.push_back(r.entries().at(e).command);
  return out;
}

// 1995-03-06 is a Monday.
const Bytes kFile =
    "1995-03-04\r\n07\r\n*,daily\r\n05,\x8C\x8E,*,twice\r\n06,*,sixth\r\n\x89\xCE,*,tuesday\r\n";

TEST(CheckPreview, FollowsTheRunsQuietEndsAndOrder) {
  const FileReading r = readFile(kFile);
  struct Case {
    ClockReading moment;
    DayEnd end;
    std::vector<std::size_t> launched;
    const char* why;
  } cases[] = {
      {at(1995, 3, 4, 12), DayEnd::AlreadyRecorded, {}, "line 1 holds the day"},
      {at(1995, 3, 6, 6, 59, 59, 49), DayEnd::BeforeEarliestHour, {}, "before 7"},
      {at(1995, 3, 6, 6, 59, 59, 50), DayEnd::Phases, {0, 1, 2}, "rounded to 7: Monday the 6th"},
      {at(1995, 3, 5, 8), DayEnd::Phases, {0, 1}, "Sunday the 5th"},
      {at(1995, 6, 5, 8), DayEnd::Phases, {0, 1, 1}, "Monday the 5th: twice in a row"},
      {at(1995, 3, 7, 8), DayEnd::Phases, {0, 3}, "Tuesday the 7th"},
  };
  for (const Case& c : cases) {
    const DayPreview d = previewDay(r, kName, c.moment, "LJ");
    EXPECT_EQ(d.end, c.end) << c.why;
    EXPECT_EQ(d.launched, commandsOf(r, c.launched)) << c.why;
    EXPECT_EQ(d.announced, commandsOf(r, c.launched)) << c.why;
    EXPECT_EQ(d.entryOf, c.launched) << c.why;
    EXPECT_EQ(d.recorded, c.end == DayEnd::Phases) << c.why;
  }
}

TEST(CheckPreview, ALongCommandEndsTheLaunchesAndInLaunchFirstLeavesTheDayUnrecorded) {
  const FileReading r =
      readFile("1995-03-04\r\n00\r\n*,first\r\n*," + Bytes(125, 'x') + "\r\n*,third\r\n");
  const DayPreview lj = previewDay(r, kName, at(1995, 3, 5, 8), "LJ");
  EXPECT_EQ(lj.announced, commandsOf(r, {0, 1, 2}));
  EXPECT_EQ(lj.launched, commandsOf(r, {0}));
  EXPECT_EQ(lj.failure, 5);
  EXPECT_FALSE(lj.recorded);
  const DayPreview ls = previewDay(r, kName, at(1995, 3, 5, 8), "LS");
  EXPECT_EQ(ls.launched, commandsOf(r, {0}));
  EXPECT_TRUE(ls.recorded);
}

TEST(CheckPreview, AStoppedReadingRunsNothingButRecords) {
  const DayPreview d =
      previewDay(readFile("1995-03-04\r\n7\r\n*,x\r\n"), kName, at(1995, 3, 5, 8), "LJ");
  EXPECT_EQ(d.end, DayEnd::Phases);
  EXPECT_TRUE(d.launched.empty());
  EXPECT_TRUE(d.recorded);
}

TEST(CheckPreview, DaysRunFromTheEarliestHourOnwards) {
  const FileReading r = readFile(kFile);
  const auto days = previewDays(r, kName, at(1995, 3, 4, 0), 4, "LJ");
  ASSERT_EQ(days.size(), 4u);
  EXPECT_EQ(days[0].today.todayDateText, "1995-03-04");  // line 1's date, yet a first run
  EXPECT_EQ(days[0].end, DayEnd::Phases);
  EXPECT_EQ(days[0].moment.hour, 7);
  EXPECT_EQ(days[2].launched, commandsOf(r, {0, 1, 2}));
  EXPECT_EQ(days[3].today.todayDateText, "1995-03-07");
  const auto never = previewDays(readFile("x\r\n25\r\n*,x\r\n"), kName, at(1995, 3, 4, 0), 2, "LJ");
  EXPECT_EQ(never[1].end, DayEnd::BeforeEarliestHour);
}

TEST(CheckPreview, ACalendarDayWhoseDateLineOneHoldsIsStillItsFirstRun) {
  // Line 1 as the day's date in the forms the reader takes it in; the day
  // before's date goes in its place and the rest of the file reads as it is.
  for (const Bytes lineOne : {"1995-03-06", "\"1995-03-06\"", "  1995-03-06"}) {
    const FileReading r = readFile(lineOne + "\r\n07\r\n06,*,sixth\r\n");
    ASSERT_EQ(previewDay(r, kName, at(1995, 3, 6, 8), "LJ").end, DayEnd::AlreadyRecorded)
        << lineOne;
    const auto days = previewDays(r, kName, at(1995, 3, 6, 0), 2, "LS");
    EXPECT_EQ(days[0].end, DayEnd::Phases) << lineOne;
    EXPECT_EQ(days[0].launched, commandsOf(r, {0})) << lineOne;
    EXPECT_TRUE(days[0].recorded) << lineOne;
    EXPECT_TRUE(days[1].launched.empty()) << lineOne;
  }
}

// A calendar runs each kind of day once: every day of it is what that day
// run alone gives, line 1's own date included.
TEST(CheckPreview, ACalendarIsEachDayRunAlone) {
  const FileReading r = readFile(kFile);
  const ClockReading from = at(1995, 2, 20, 0);
  const auto days = previewDays(r, kName, from, 70, "LJ");
  ASSERT_EQ(days.size(), 70u);
  for (const DayPreview& d : days) {
    const DayPreview alone = previewDay(r, kName, d.moment, "LJ", true);
    EXPECT_EQ(d.today.todayDateText, alone.today.todayDateText);
    EXPECT_EQ(d.end, alone.end) << d.today.todayDateText;
    EXPECT_EQ(d.announced, alone.announced) << d.today.todayDateText;
    EXPECT_EQ(d.entryOf, alone.entryOf) << d.today.todayDateText;
    EXPECT_EQ(d.launched, alone.launched) << d.today.todayDateText;
    EXPECT_EQ(d.failure, alone.failure) << d.today.todayDateText;
    EXPECT_EQ(d.recorded, alone.recorded) << d.today.todayDateText;
  }
}

TEST(CheckPreview, MomentsAreReadStrictly) {
  EXPECT_TRUE(parseMoment("2026-03-05 08:00"));
  EXPECT_EQ(parseMoment("2026-03-05 08:00:07")->second, 7);
  EXPECT_EQ(parseMoment("0001-01-01 00:00")->year, 1);
  for (const char* bad : {"2026-02-29 08:00", "2026-03-05", "2026-03-05 24:00", "2026-3-5 08:00",
                          "2026-03-05 08:00 ", "2026-03-05T08:00", "2026-13-01 00:00"}) {
    EXPECT_FALSE(parseMoment(bad)) << bad;
  }
}

// --at's forms: a whole moment (a blank or a T between date and time), a
// day at the file's earliest hour as a calendar takes it, a time of today.
TEST(CheckPreview, AtTakesAMomentADayOrATimeOfToday) {
  const ClockReading now = at(2026, 3, 5, 14, 10, 20, 30);
  struct Case {
    const char* text;
    std::optional<int> earliestHour;
    ClockReading expected;
  } cases[] = {
      {"2026-03-01 08:00", 7, at(2026, 3, 1, 8)},
      {"2026-03-01 08:00:09", 7, at(2026, 3, 1, 8, 0, 9)},
      {"2026-03-01T08:00", 7, at(2026, 3, 1, 8)},
      {"2026-03-01T08:00:09", 7, at(2026, 3, 1, 8, 0, 9)},
      {"2026-03-01", 7, at(2026, 3, 1, 7)},
      {"2026-03-01", std::nullopt, at(2026, 3, 1, 0)},
      {"2026-03-01", -3, at(2026, 3, 1, 0)},
      {"2026-03-01", 24, at(2026, 3, 1, 23, 59, 59, 50)},
      {"06:30", 7, at(2026, 3, 5, 6, 30)},
      {"06:30:15", 7, at(2026, 3, 5, 6, 30, 15)},
  };
  for (const Case& c : cases) {
    const auto parsed = parseAt(c.text);
    ASSERT_TRUE(parsed) << c.text;
    const ClockReading m = momentOf(*parsed, now, c.earliestHour);
    EXPECT_EQ(std::tie(m.year, m.month, m.day, m.hour, m.minute, m.second, m.hundredths),
              std::tie(c.expected.year, c.expected.month, c.expected.day, c.expected.hour,
                       c.expected.minute, c.expected.second, c.expected.hundredths))
        << c.text;
  }
  for (const char* bad : {"2026-02-29", "2026-03-05T24:00", "24:00", "6:30", "2026-03-05 ",
                          "2026-03-05X08:00", "08:60", "", "today"}) {
    EXPECT_FALSE(parseAt(bad)) << bad;
  }
}

}  // namespace
}  // namespace oblimaru::check
