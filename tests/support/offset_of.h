// For the tests of the decoding's refusals: the offset a line and column
// name, counted here on its own rather than by the code under test. Lines end
// at LF and at a CR that no LF follows, as the reader ends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "envfile/reading_observer.h"
#include "errortrap/memory_size.h"

namespace oblimaru::test {

inline std::size_t offsetOf(std::string_view bytes, const TextPosition& at) {
  std::uint64_t line = 1;
  std::size_t i = 0;
  for (; i < bytes.size() && line < at.line; ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) {
      ++line;
    }
  }
  return i + memorySize(at.column - 1);
}

}  // namespace oblimaru::test
