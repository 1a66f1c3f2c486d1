// The earliest-hour texts a day can never pass: what oblimaru-check calls an
// error in line 2, and what the run warns of in the day's record.
#pragma once

#include <string_view>

namespace oblimaru {

enum class HourFault {
  None,
  TooShort,  // fewer than two bytes: every run fails with kErrIllegalArgument
  Over24,    // read as an hour past 24 (LF-only line ends give 581): no run is ever due
};

// The fault of an hour text as the reader read it (readEarliestHour).
HourFault hourFault(std::string_view hourText);

}  // namespace oblimaru
