// Today's values from a clock: the date text, the day text, the hour
// and the weekday name that the run matches the schedule entries against.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "text/bytes.h"

namespace oblimaru {

// One reading of the local date and time, as the clock gives it.
struct ClockReading {
  int year, month, day, hour, minute, second, hundredths;
};

// The values one run takes from its single reading of the clock.
struct TodayValues {
  Bytes todayDateText;  // "YYYY-MM-DD", the clock's date (not rounded)
  Bytes todayDayText;   // "01" to "31": characters 9 and 10 of the date text
  int todayYear, todayMonth, todayDay;
  int todayHour;           // rounded to the nearest second: 0 to 24 (24 from 23:59:59.50)
  Bytes todayWeekdayName;  // one of WeekdayNames
};

// For year slot s (index s - 1, the year 1993 + s and every year a multiple of
// 28 years away, 1901 to 2099) and month m (index m - 1): 1 minus the weekday
// (Sunday 0) of the first of the month: -5 to 1, in a number type (a char
// one would print and convert as a character).
extern const std::array<std::array<std::int16_t, 12>, 28> MonthStartTable;

// The one-character weekday names, Shift-JIS, Sunday first.
extern const std::array<std::string_view, 7> WeekdayNames;

// Today's values from one clock reading: the hour rounded to the nearest
// second, the weekday found through MonthStartTable for 1901 to 2099 and
// computed by the Gregorian rules for any other year.
TodayValues todayFromClock(const ClockReading& clock);

// "YYYY-MM-DD" with leading zeros, from the reading's date as it stands.
Bytes dateTextOf(const ClockReading& clock);

// Where a run reads the time: the system's clock, or a fixed one in a test.
class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time now.
  virtual ClockReading now() = 0;
};

// The system's local clock (calendar/clock_posix.cpp).
Clock& systemClock();

// Today's values from one reading of the clock.
TodayValues readToday(Clock& clock);

// The clock's date text at the moment of the call; it keeps nothing, so a run
// that lasts past midnight gets the later date.
Bytes readDateText(Clock& clock);

// The same two over the system's clock.
TodayValues readToday();
Bytes readDateText();

}  // namespace oblimaru
