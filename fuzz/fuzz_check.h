// Checks for the fuzz targets: a broken promise prints what was expected and
// the input, then aborts, which libFuzzer reports as a crash and keeps the
// input as an artifact.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/reading.h"

namespace oblimaru::fuzz {

using test::escaped;

[[noreturn]] inline void failed(const char* file, int line, const char* condition,
                                const std::string& detail) {
  std::fprintf(stderr, "%s:%d: broken: %s\n  %s\n", file, line, condition, detail.c_str());
  std::abort();
}

}  // namespace oblimaru::fuzz

// FUZZ_CHECK(condition, detail): detail is a std::string built only on failure.
#define FUZZ_CHECK(condition, detail)                                                     \
  do {                                                                                    \
    if (!(condition)) ::oblimaru::fuzz::failed(__FILE__, __LINE__, #condition, (detail)); \
  } while (false)
