// The due test and the announcement lines: which entries run today, how often,
// and the line printed for each occurrence before anything is launched.
#pragma once

#include <string_view>

#include "console/console.h"
#include "envfile/schedule_entry.h"
#include "text/bytes.h"

namespace oblimaru {

// The number of times an entry is due today, 0 to markerIndex: 1 for an entry
// without selectors (markerIndex 1); otherwise one for each field at places 1
// to markerIndex that equals todayDayText or todayWeekdayName byte for byte
// (same length, same bytes; no trimming, no numeric reading). The announcements
// and the launcher both count with this, so their lines and launches pair up.
[[nodiscard]] int dueCount(const ScheduleEntry& entry, std::string_view todayDayText,
                           std::string_view todayWeekdayName);

// The announcement of one occurrence: the command followed directly by
// "を起動します。". Raises kErrIllegalArgument when the joined text would be longer than
// 32,767 bytes, kErrOutOfStringSpace when memory for it runs out.
[[nodiscard]] Bytes announcementLine(std::string_view command);

// Prints, for each entry in file order, its announcement line dueCount times,
// each with printLine; nothing else. Raises as announcementLine does, for the
// first due entry whose line cannot be made.
void announceDue(Console& console, const EntryList& entries, std::string_view todayDayText,
                 std::string_view todayWeekdayName);

}  // namespace oblimaru
