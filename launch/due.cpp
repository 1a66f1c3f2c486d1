#include "launch/due.h"

#include <algorithm>
#include <new>

#include "errortrap/error_number.h"
#include "errortrap/run_error.h"

namespace oblimaru {

namespace {

// "を起動します。"
constexpr std::string_view kLaunchNotice =
    "\x82\xF0\x8B\x4E\x93\xAE\x82\xB5\x82\xDC\x82\xB7\x81\x42";

// The longest text the run can hold.
constexpr std::size_t kMaxTextBytes = 32767;

}  // namespace

int dueCount(const ScheduleEntry& entry, std::string_view todayDayText,
             std::string_view todayWeekdayName) {
  if (entry.markerIndex == 1) return 1;
  int count = 0;
  // Places 1 to markerIndex; the marker "*" at the last place never equals a
  // two-digit day or a weekday name, so it counts nothing. A list shorter than
  // markerIndex (never made by the reader) is not read past its end.
  const std::size_t places =
      std::min(entry.fields.size(), static_cast<std::size_t>(std::max(entry.markerIndex, 0)));
  for (std::size_t j = 0; j < places; ++j) {
    const std::string_view field = entry.fields[j];
    if (field == todayDayText) ++count;
    if (field == todayWeekdayName) ++count;
  }
  return count;
}

Bytes announcementLine(std::string_view command) {
  if (command.size() > kMaxTextBytes - kLaunchNotice.size()) raiseError(kErrIllegalArgument);
  try {
    Bytes line;
    line.reserve(command.size() + kLaunchNotice.size());
    line.append(command);
    line.append(kLaunchNotice);
    return line;
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfStringSpace);
  }
}

void announceDue(Console& console, const EntryList& entries, std::string_view todayDayText,
                 std::string_view todayWeekdayName) {
  for (const ScheduleEntry& entry : entries) {
    const int count = dueCount(entry, todayDayText, todayWeekdayName);
    if (count == 0) continue;
    const Bytes line = announcementLine(entry.command);
    for (int i = 0; i < count; ++i) console.printLine(line);
  }
}

}  // namespace oblimaru
