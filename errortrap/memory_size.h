// Sizes and offsets of files are 64-bit on every system; where one indexes
// memory it becomes a size_t, which a 32-bit system has narrower. A value
// that does not fit cannot be held in memory: the out-of-memory error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <source_location>

#include "errortrap/error_number.h"
#include "errortrap/run_error.h"

namespace oblimaru {

inline std::size_t memorySize(std::uint64_t n,
                              std::source_location where = std::source_location::current()) {
  if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
    if (n > std::numeric_limits<std::size_t>::max()) throw RunError(kErrOutOfMemory, where);
  }
  return static_cast<std::size_t>(n);
}

}  // namespace oblimaru
