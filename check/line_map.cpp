/*
 * Scans the bytes once for line starts, then answers lookups from that ascending list, by binary
 * search or by index.
 */
#include "check/line_map.h"

#include <algorithm>

namespace oblimaru::check {

LineMap::LineMap(std::string_view bytes) : starts_{0}, size_(bytes.size()) {
  const char end = bytes.find('\n') == std::string_view::npos ? '\r' : '\n';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == end) starts_.push_back(i + 1);
  }
}

Position LineMap::at(std::uint64_t offset) const {
  offset = std::min(offset, size_);
  const auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
  const auto line = static_cast<int>(next - starts_.begin());
  return {line, static_cast<int>(offset - *(next - 1)) + 1};
}

std::uint64_t LineMap::lineStart(int line) const {
  if (line < 1) return 0;
  if (static_cast<std::size_t>(line) > starts_.size()) return size_;
  return starts_[static_cast<std::size_t>(line) - 1];
}

}  // namespace oblimaru::check
