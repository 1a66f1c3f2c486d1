// The clock on Windows: the local time as the system keeps it (time zone and
// daylight saving applied by Windows).
#include <windows.h>

#include "calendar/calendar.h"

namespace oblimaru {

ClockReading readClock() {
  // One reading gives both the date and the time, so the two always agree.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return ClockReading{
      now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds / 10};
}

}  // namespace oblimaru
