// Sizes and offsets of files are 64-bit on every system; where one indexes
// or sizes bytes held in memory it becomes a size_t, which a 32-bit system
// has narrower, and no string holds more than its max_size() (2 GiB on
// i386). A value beyond that cannot be held: the error of storage for texts
// used up (14), as when an allocation fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>

#include "errortrap/error_number.h"
#include "errortrap/run_error.h"

namespace oblimaru {

inline std::size_t memorySize(std::uint64_t n,
                              std::source_location where = std::source_location::current()) {
  if (n > std::string().max_size()) throw RunError(kErrOutOfStringSpace, where);
  return static_cast<std::size_t>(n);
}

}  // namespace oblimaru
