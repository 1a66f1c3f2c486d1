// Today's values: the rounding of the hour, the year slot and the weekday
// search over the month-start table.
#include "calendar/calendar.h"

#include <chrono>
#include <cstdio>

namespace oblimaru {

const std::array<std::array<std::int16_t, 12>, 28> MonthStartTable = {{
    {{-5, -1, -1, -4, 1, -2, -4, 0, -3, -5, -1, -3}},  // slot 1: 1994
    {{1, -2, -2, -5, 0, -3, -5, -1, -4, 1, -2, -4}},   // slot 2: 1995
    {{0, -3, -4, 0, -2, -5, 0, -3, 1, -1, -4, 1}},     // slot 3: 1996
    {{-2, -5, -5, -1, -3, 1, -1, -4, 0, -2, -5, 0}},   // slot 4: 1997
    {{-3, 1, 1, -2, -4, 0, -2, -5, -1, -3, 1, -1}},    // slot 5: 1998
    {{-4, 0, 0, -3, -5, -1, -3, 1, -2, -4, 0, -2}},    // slot 6: 1999
    {{-5, -1, -2, -5, 0, -3, -5, -1, -4, 1, -2, -4}},  // slot 7: 2000
    {{0, -3, -3, 1, -1, -4, 1, -2, -5, 0, -3, -5}},    // slot 8: 2001
    {{-1, -4, -4, 0, -2, -5, 0, -3, 1, -1, -4, 1}},    // slot 9: 2002
    {{-2, -5, -5, -1, -3, 1, -1, -4, 0, -2, -5, 0}},   // slot 10: 2003
    {{-3, 1, 0, -3, -5, -1, -3, 1, -2, -4, 0, -2}},    // slot 11: 2004
    {{-5, -1, -1, -4, 1, -2, -4, 0, -3, -5, -1, -3}},  // slot 12: 2005
    {{1, -2, -2, -5, 0, -3, -5, -1, -4, 1, -2, -4}},   // slot 13: 2006
    {{0, -3, -3, 1, -1, -4, 1, -2, -5, 0, -3, -5}},    // slot 14: 2007
    {{-1, -4, -5, -1, -3, 1, -1, -4, 0, -2, -5, 0}},   // slot 15: 2008
    {{-3, 1, 1, -2, -4, 0, -2, -5, -1, -3, 1, -1}},    // slot 16: 2009
    {{-4, 0, 0, -3, -5, -1, -3, 1, -2, -4, 0, -2}},    // slot 17: 2010
    {{-5, -1, -1, -4, 1, -2, -4, 0, -3, -5, -1, -3}},  // slot 18: 2011
    {{1, -2, -3, 1, -1, -4, 1, -2, -5, 0, -3, -5}},    // slot 19: 2012
    {{-1, -4, -4, 0, -2, -5, 0, -3, 1, -1, -4, 1}},    // slot 20: 2013
    {{-2, -5, -5, -1, -3, 1, -1, -4, 0, -2, -5, 0}},   // slot 21: 2014
    {{-3, 1, 1, -2, -4, 0, -2, -5, -1, -3, 1, -1}},    // slot 22: 2015
    {{-4, 0, -1, -4, 1, -2, -4, 0, -3, -5, -1, -3}},   // slot 23: 2016
    {{1, -2, -2, -5, 0, -3, -5, -1, -4, 1, -2, -4}},   // slot 24: 2017
    {{0, -3, -3, 1, -1, -4, 1, -2, -5, 0, -3, -5}},    // slot 25: 2018
    {{-1, -4, -4, 0, -2, -5, 0, -3, 1, -1, -4, 1}},    // slot 26: 2019
    {{-2, -5, 1, -2, -4, 0, -2, -5, -1, -3, 1, -1}},   // slot 27: 2020
    {{-4, 0, 0, -3, -5, -1, -3, 1, -2, -4, 0, -2}},    // slot 28: 2021
}};

const std::array<std::string_view, 7> WeekdayNames = {
    "\x93\xfa",  // 日
    "\x8c\x8e",  // 月
    "\x89\xce",  // 火
    "\x90\x85",  // 水
    "\x96\xd8",  // 木
    "\x8b\xe0",  // 金
    "\x93\x79",  // 土
};

namespace {

// The years whose calendar repeats every 28 years, which the table covers.
constexpr int kFirstTableYear = 1901;
constexpr int kLastTableYear = 2099;

// 1994 and 2022 give slot 1, 1993 gives 28: the remainder is taken from 0 to
// 27 also for years before 1994.
int yearSlot(int year) {
  int remainder = (year - 1994) % 28;
  if (remainder < 0) remainder += 28;
  return remainder + 1;
}

// The hour of the time rounded to the nearest second; not wrapped, so it is 24
// from 23:59:59.50 to midnight.
int roundedHour(const ClockReading& clock) {
  int second = clock.second + (clock.hundredths >= 50 ? 1 : 0);
  int minute = clock.minute + second / 60;
  return clock.hour + minute / 60;
}

// The weekday search: all 42 pairs of I (0 to 6) and J (0, 7, ..., 35) are
// looked at; the pair with day = I + J + v names the weekday.
Bytes weekdayFromTable(const ClockReading& clock) {
  const int v = MonthStartTable[static_cast<std::size_t>(yearSlot(clock.year) - 1)]
                               [static_cast<std::size_t>(clock.month - 1)];
  Bytes name;
  for (int i = 0; i <= 6; ++i) {
    for (int j = 0; j <= 35; j += 7) {
      if (clock.day == i + j + v) name = WeekdayNames[static_cast<std::size_t>(i)];
    }
  }
  return name;
}

// Outside 1901 to 2099 the 28-year cycle breaks (1900 and 2100 are not leap
// years), so the weekday comes from the Gregorian rules themselves.
Bytes weekdayFromGregorian(const ClockReading& clock) {
  const std::chrono::year_month_day date{std::chrono::year{clock.year},
                                         std::chrono::month{static_cast<unsigned>(clock.month)},
                                         std::chrono::day{static_cast<unsigned>(clock.day)}};
  const std::chrono::weekday weekday{std::chrono::sys_days{date}};
  return Bytes(WeekdayNames[weekday.c_encoding()]);
}

}  // namespace

namespace {

// `value` in at least `width` digits, with a "-" before a negative one: what
// "%0*d" gives, without the formatting machinery (a cost on the quiet run).
void appendPadded(Bytes& text, int value, int width) {
  if (value < 0) {
    text += '-';
    --width;
  }
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (int i = count; i < width; ++i) text += '0';
  while (count > 0) text += digits[--count];
}

}  // namespace

Bytes dateTextOf(const ClockReading& clock) {
  Bytes text;
  text.reserve(10);
  appendPadded(text, clock.year, 4);
  text += '-';
  appendPadded(text, clock.month, 2);
  text += '-';
  appendPadded(text, clock.day, 2);
  return text;
}

TodayValues todayFromClock(const ClockReading& clock) {
  TodayValues today;
  today.todayDateText = dateTextOf(clock);
  today.todayDayText = today.todayDateText.substr(8, 2);
  today.todayYear = clock.year;
  today.todayMonth = clock.month;
  today.todayDay = clock.day;
  today.todayHour = roundedHour(clock);
  const bool inTable = clock.year >= kFirstTableYear && clock.year <= kLastTableYear &&
                       clock.month >= 1 && clock.month <= 12;
  today.todayWeekdayName = inTable ? weekdayFromTable(clock) : weekdayFromGregorian(clock);
  return today;
}

TodayValues readToday(Clock& clock) { return todayFromClock(clock.now()); }

Bytes readDateText(Clock& clock) { return dateTextOf(clock.now()); }

TodayValues readToday() { return readToday(systemClock()); }

Bytes readDateText() { return readDateText(systemClock()); }

}  // namespace oblimaru
