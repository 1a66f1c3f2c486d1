// The clock on POSIX: local time from the C library, so that the time zone
// and a clock set for tests (libfaketime) are honoured.
#include <time.h>

#include "calendar/calendar.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"

namespace oblimaru {

namespace {

class PosixClock final : public Clock {
 public:
  ClockReading now() override;
};

ClockReading PosixClock::now() {
  // A clock that cannot be read is a device fault, never a date: a reading
  // taken as zero would run the day as 1970-01-01 and record it, after which
  // no day would come again.
  timespec stamp{};
  if (clock_gettime(CLOCK_REALTIME, &stamp) != 0) throw RunError(kErrIoDevice);
  // The time zone is read once per run: tzset looks at the zone file again
  // on every call, a cost on the quiet run, and a run takes its few readings
  // within moments in one zone.
  static const bool zoneRead = (tzset(), true);
  (void)zoneRead;
  // One reading gives both the date and the time, so the two always agree,
  // also at the stroke of midnight.
  tm local{};
  if (localtime_r(&stamp.tv_sec, &local) == nullptr && gmtime_r(&stamp.tv_sec, &local) == nullptr) {
    throw RunError(kErrIoDevice);  // a second beyond any year the C library can name
  }
  return ClockReading{local.tm_year + 1900,
                      local.tm_mon + 1,
                      local.tm_mday,
                      local.tm_hour,
                      local.tm_min,
                      local.tm_sec,
                      static_cast<int>(stamp.tv_nsec / 10'000'000)};
}

}  // namespace

Clock& systemClock() {
  static PosixClock clock;
  return clock;
}

}  // namespace oblimaru
