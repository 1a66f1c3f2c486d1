// The clock on Windows: the local time as the system keeps it (time zone and
// daylight saving applied by Windows).
#include <windows.h>

#include "calendar/calendar.h"

namespace oblimaru {

namespace {

class WindowsClock final : public Clock {
 public:
  ClockReading now() override {
    // One reading gives both the date and the time, so the two always agree.
    SYSTEMTIME stamp{};
    GetLocalTime(&stamp);
    return ClockReading{stamp.wYear,
                        stamp.wMonth,
                        stamp.wDay,
                        stamp.wHour,
                        stamp.wMinute,
                        stamp.wSecond,
                        stamp.wMilliseconds / 10};
  }
};

}  // namespace

Clock& systemClock() {
  static WindowsClock clock;
  return clock;
}

}  // namespace oblimaru
