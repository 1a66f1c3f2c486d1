// Checks for the fuzz targets: a broken promise prints what was expected and
// the input, then aborts, which libFuzzer reports as a crash and keeps the
// input as an artifact.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace oblimaru::fuzz {

// The bytes as a C string literal body: printable ASCII as it is, the rest as \xHH.
inline std::string escaped(std::string_view bytes, std::size_t limit = 400) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
      out += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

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
