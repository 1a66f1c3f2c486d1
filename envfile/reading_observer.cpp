#include "envfile/reading_observer.h"

#include <algorithm>

namespace oblimaru {

void LineIndex::add(std::uint64_t offset, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const std::uint64_t at = offset + i;
    if (c == '\n') {
      // The LF of a CR LF ends the line the CR began to end.
      if (afterCr_) {
        lineStarts_.back() = at + 1;
      } else {
        lineStarts_.push_back(at + 1);
      }
    } else if (c == '\r') {
      lineStarts_.push_back(at + 1);
    }
    afterCr_ = c == '\r';
  }
}

TextPosition LineIndex::positionOf(std::uint64_t offset) const {
  // The last line start at or before the offset.
  const auto next = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  const auto line = static_cast<std::uint64_t>(next - lineStarts_.begin());
  return {line, offset - *(next - 1) + 1};
}

}  // namespace oblimaru
