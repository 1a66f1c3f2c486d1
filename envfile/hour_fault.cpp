#include "envfile/hour_fault.h"

namespace oblimaru {

HourFault hourFault(std::string_view hourText) {
  if (hourText.size() < 2) return HourFault::TooShort;
  // As readEarliestHour reads it: 10 * b1 + b2 - 528 over the first two bytes.
  const int hour =
      10 * static_cast<unsigned char>(hourText[0]) + static_cast<unsigned char>(hourText[1]) - 528;
  return hour > 24 ? HourFault::Over24 : HourFault::None;
}

}  // namespace oblimaru
