/*
 * Checks the calendar functions against sources that share none of their code: the standard
 * library's Gregorian calendar for weekdays, strftime for the system's date and snprintf for the
 * padding. The table is first checked alone, then through todayFromClock, whose search depends on
 * it, so a failure in both points at the table and one only in the second at the search. Most
 * readings are written out by hand; only the system clock test depends on when it runs.
 */
#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "tests/support/blackbox.h"
#include "tests/support/fixed_clock.h"

namespace oblimaru {
namespace {

using namespace std::chrono;
using test::sjis;

// Sunday is 0, the same numbering that indexes WeekdayNames. The result is unsigned, so a caller
// must cast it before subtracting.
unsigned gregorianWeekday(int y, unsigned m, unsigned d) {
  return weekday{sys_days{year{y} / month{m} / day{d}}}.c_encoding();
}

TEST(MonthStartTable, HoldsForEveryYearItStandsFor) {
  for (int y = 1901; y <= 2099; ++y) {
    // The second % 28 is for years from 1994 on, whose remainder is already 0 or more. For 1901,
    // -93 % 28 is -9, then 19, so slot 20, which it shares with 2013.
    const int slot = ((y - 1994) % 28 + 28) % 28 + 1;
    for (unsigned m = 1; m <= 12; ++m) {
      // A month that begins on Sunday gives 1, one that begins on Saturday 1 - 6 = -5. Without the
      // cast the subtraction would wrap around.
      const int expected = 1 - static_cast<int>(gregorianWeekday(y, m, 1));
      EXPECT_EQ(MonthStartTable[static_cast<std::size_t>(slot - 1)][m - 1], expected)
          << "slot " << slot << " month " << m << " year " << y;
    }
  }
}

TEST(WeekdayNames, AreTheShiftJisNamesSundayFirst) {
  const char* utf8[] = {"日", "月", "火", "水", "木", "金", "土"};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(WeekdayNames[i], sjis(utf8[i])) << i;
}

struct TodayCase {
  ClockReading clock;
  const char* dateText;
  int hour;
  const char* weekday;  // UTF-8
  const char* what;
};

// The first case traced: 1995 is slot 2 and March there holds -2, so day 7 needs I + J = 9, which
// only I = 2 and J = 7 give: Tuesday.
TEST(TodayFromClock, GivesTheDesignedValues) {
  const TodayCase cases[] = {
      {{1995, 3, 7, 6, 59, 59, 50}, "1995-03-07", 7, "火", "half a second rounds the hour up"},
      {{2000, 1, 1, 0, 0, 0, 0}, "2000-01-01", 0, "土", "slot 7"},
      {{2000, 2, 29, 12, 0, 0, 0}, "2000-02-29", 12, "火", "leap day of a century year"},
      {{2001, 9, 11, 8, 46, 0, 0}, "2001-09-11", 8, "火", "slot 8"},
      {{2018, 9, 30, 9, 0, 0, 0}, "2018-09-30", 9, "日", "slot 25"},
      {{2021, 12, 31, 18, 0, 0, 0}, "2021-12-31", 18, "金", "slot 28"},
      {{2022, 1, 1, 18, 0, 0, 0}, "2022-01-01", 18, "土", "slot 1 again"},
      {{1993, 6, 15, 1, 0, 0, 0}, "1993-06-15", 1, "火", "before 1994: slot 28"},
      {{1980, 1, 1, 0, 0, 0, 0}, "1980-01-01", 0, "火", "the first MS-DOS year: slot 15"},
      {{2099, 12, 31, 0, 0, 0, 0}, "2099-12-31", 0, "木", "the last table year"},
      {{1901, 1, 1, 0, 0, 0, 0}, "1901-01-01", 0, "火", "the first table year"},
      {{2023, 1, 1, 0, 0, 0, 0}, "2023-01-01", 0, "日", "a month begun on Sunday: v = 1"},
      {{2022, 10, 31, 0, 0, 0, 0}, "2022-10-31", 0, "月", "v = -5 on the 31st: J reaches 35"},
      {{2021, 12, 31, 23, 59, 59, 49}, "2021-12-31", 23, "金", "49 hundredths stay"},
      {{2021, 12, 31, 23, 59, 59, 50},
       "2021-12-31",
       24,
       "金",
       "hour 24; the date text and weekday are not rounded"},
      {{2024, 5, 6, 10, 15, 59, 50}, "2024-05-06", 10, "月", "a minute carry only"},
      {{2024, 5, 6, 10, 59, 59, 99}, "2024-05-06", 11, "月", "minute and hour carry"},
      {{2024, 5, 6, 10, 59, 58, 99}, "2024-05-06", 10, "月", "a second carry only"},
      // Outside 1901 to 2099 the table would be wrong: the true weekday instead.
      {{1900, 3, 1, 0, 0, 0, 0}, "1900-03-01", 0, "木", "1900 is not a leap year"},
      {{2100, 3, 1, 0, 0, 0, 0}, "2100-03-01", 0, "月", "2100 is not a leap year"},
      {{2400, 2, 29, 0, 0, 0, 0}, "2400-02-29", 0, "火", "2400 is"},
  };
  for (const TodayCase& c : cases) {
    const TodayValues today = todayFromClock(c.clock);
    EXPECT_EQ(today.todayDateText, c.dateText) << c.what;
    // The day text is expected from the unrounded date, even where the hour becomes 24.
    EXPECT_EQ(today.todayDayText, std::string(c.dateText).substr(8)) << c.what;
    EXPECT_EQ(today.todayYear, c.clock.year) << c.what;
    EXPECT_EQ(today.todayMonth, c.clock.month) << c.what;
    EXPECT_EQ(today.todayDay, c.clock.day) << c.what;
    EXPECT_EQ(today.todayHour, c.hour) << c.what;
    EXPECT_EQ(today.todayWeekdayName, sjis(c.weekday)) << c.what;
  }
}

TEST(TodayFromClock, FindsTheGregorianWeekdayOnEveryDay) {
  // Every day from 1980 to 2099, the years the system's clock can give.
  for (sys_days d = sys_days{1980y / January / 1}; d <= sys_days{2099y / December / 31};
       d += days{1}) {
    const year_month_day ymd{d};
    const ClockReading clock{
        int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), 12, 0, 0, 0};
    // All these years lie within the table's range, so each day goes through the search and not
    // the Gregorian branch. ASSERT stops at the first wrong day, as one bad table entry would
    // otherwise fail for a whole month in several years.
    ASSERT_EQ(todayFromClock(clock).todayWeekdayName, WeekdayNames[weekday{d}.c_encoding()])
        << dateTextOf(clock);
  }
}

TEST(ReadDateText, IsTheCLibrarysLocalDateNow) {
  auto localDate = [] {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", local);
    return std::string(text);
  };
  // The date is taken on both sides of the call, since midnight may pass between them; the result
  // must then equal one of the two.
  const std::string before = localDate();
  const Bytes read = readDateText();
  const std::string after = localDate();
  EXPECT_TRUE(read == before || read == after) << read;
  // Only the length is compared, because the date may have changed again by this call.
  EXPECT_EQ(readToday().todayDateText.size(), 10u);
}

TEST(ReadToday, TakesOneReadingOfTheClockItIsGiven) {
  // The two readings fall on different days, so a date and hour taken from separate readings would
  // show. In the first, 59.50 seconds carries through the minute into hour 24.
  test::FixedClock clock{{2024, 5, 6, 23, 59, 59, 50}, {2024, 5, 7, 0, 0, 1, 0}};
  const TodayValues today = readToday(clock);
  EXPECT_EQ(clock.calls, 1);
  EXPECT_EQ(today.todayDateText, "2024-05-06") << "the date as read, not rounded";
  EXPECT_EQ(today.todayHour, 24) << "the hour rounded";
  EXPECT_EQ(readDateText(clock), "2024-05-07") << "the date text is read anew: past midnight";
}

}  // namespace
}  // namespace oblimaru

namespace oblimaru {
namespace {

// The date text is built by hand on the quiet run's path; it must be what
// "%04d-%02d-%02d" gives for every value a clock or a test can hand it.
TEST(DateTextOf, IsWhatPrintfGives) {
  // The width counts the sign, so -1 becomes "-001", and 10000 is not cut to four digits. The
  // smallest int has no positive counterpart in int, so its digits must be taken from an unsigned
  // value.
  const int years[] = {0,
                       1,
                       9,
                       999,
                       1901,
                       2024,
                       9999,
                       10000,
                       123456,
                       -1,
                       -999,
                       -12345,
                       std::numeric_limits<int>::max(),
                       std::numeric_limits<int>::min()};
  // Values no month or day can have are allowed here, as dateTextOf only formats and looks up no
  // weekday.
  const int parts[] = {0, 1, 9, 10, 12, 31, 99, 100, -1, -10};
  for (const int year : years) {
    for (const int part : parts) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "%04d-%02d-%02d", year, part, part);
      EXPECT_EQ(dateTextOf({year, part, part, 0, 0, 0, 0}), expected);
    }
  }
}

}  // namespace
}  // namespace oblimaru
