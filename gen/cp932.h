// Code page 932 conversion at the edges of the run: the terminal, typed keys
// and the command lines given to a UTF-8 interpreter.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gen/bytes.h"

namespace oblimaru {

// Converts between code page 932 ("CP932": 5Ch stays a backslash, unlike
// SHIFT_JIS) and UTF-8. Opening the converters costs time, so a Cp932Codec is
// made only when a non-ASCII text must be converted.
class Cp932Codec {
 public:
  // Converts to and from UTF-8, or, given a character set iconv knows (the
  // locale's CODESET: EUC-JP...), to and from that set: the "UTF-8" of the
  // names below then means that set.
  Cp932Codec();
  explicit Cp932Codec(const char* charset);
  ~Cp932Codec();
  Cp932Codec(const Cp932Codec&) = delete;
  Cp932Codec& operator=(const Cp932Codec&) = delete;

  // One character (one byte, or a lead byte and its trail) to UTF-8;
  // nullopt when code page 932 has no mapping for it.
  std::optional<std::string> toUtf8(std::string_view character);
  // A whole text to UTF-8, a character at a time; a character without a
  // mapping is passed through as its own bytes.
  std::string textToUtf8(std::string_view text);
  // One UTF-8 character (a complete sequence) to code page 932; nullopt when
  // it has no code page 932 form.
  std::optional<Bytes> fromUtf8(std::string_view character);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when the C library's current LC_CTYPE character set is UTF-8.
bool localeIsUtf8();

// True when a character set name (a locale's CODESET) names Shift-JIS or
// code page 932, whatever its case, "-" and "_".
bool namesShiftJis(std::string_view charset);

// True when the current LC_CTYPE is the C locale's ASCII, which has no
// character to convert to.
bool localeIsAscii();

}  // namespace oblimaru
