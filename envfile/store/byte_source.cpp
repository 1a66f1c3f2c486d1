/*
 * Hands out a text in memory piece by piece; offset_ never passes its end, so the subtraction
 * cannot wrap.
 */
#include "envfile/store/byte_source.h"

#include <algorithm>
#include <cstring>

namespace oblimaru {

std::size_t MemorySource::read(std::span<char> buffer) {
  const std::size_t count = std::min(buffer.size(), bytes_.size() - offset_);
  std::memcpy(buffer.data(), bytes_.data() + offset_, count);
  offset_ += count;
  return count;
}

}  // namespace oblimaru
