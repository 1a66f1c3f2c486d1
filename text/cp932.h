// Code page 932 conversion at the edges of the run: the terminal, typed keys
// and the command lines given to a UTF-8 interpreter.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/bytes.h"

namespace oblimaru {

// A conversion of a text: the converted bytes of its first `converted` bytes,
// which is the whole text unless a character there could not be converted
// (no mapping, or not valid in the source character set, or cut short).
struct Conversion {
  std::string out;
  std::size_t converted = 0;
};

// Converts between code page 932 ("CP932": 5Ch stays a backslash, unlike
// SHIFT_JIS) and UTF-8. Opening the converters costs time, so a Cp932Codec is
// made only when a non-ASCII text must be converted.
class Cp932Codec {
 public:
  // Converts to and from the target set: UTF-8, or, given a character set
  // iconv knows (the locale's CODESET: EUC-JP...), that set: the "UTF-8" of
  // the names below then means that set.
  Cp932Codec();
  explicit Cp932Codec(const char* charset);
  explicit Cp932Codec(const std::string& charset) : Cp932Codec(charset.c_str()) {}
  ~Cp932Codec();
  Cp932Codec(const Cp932Codec&) = delete;
  Cp932Codec& operator=(const Cp932Codec&) = delete;

  // One character (one byte, or a lead byte and its trail) to UTF-8;
  // nullopt when code page 932 has no mapping for it.
  std::optional<std::string> toUtf8(std::string_view character);
  // A whole text to the target set (UTF-8, or the set the codec was opened
  // for), a character at a time; a character without a mapping is passed
  // through as its own bytes.
  std::string textToTarget(std::string_view text);
  // One UTF-8 character (a complete sequence) to code page 932; nullopt when
  // it has no code page 932 form.
  std::optional<Bytes> fromUtf8(std::string_view character);

  // False when the C library cannot convert between the two at all.
  bool usable() const;
  // The other character set, as given.
  const std::string& name() const;
  // Whole texts, with no transliteration: a character without a form in the
  // target stops the conversion where it stands (on POSIX; the editor's
  // codec is their one user).
  Conversion fromCp932(std::string_view text);
  Conversion toCp932(std::string_view text);
  // True when the target set keeps a shift state between characters
  // (ISO-2022-JP...), so that a text's bytes are more than its characters'
  // bytes one after another. Told by resetting the converter after one
  // character: a set with states writes bytes there. On POSIX, as above.
  bool hasShiftStates();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace oblimaru
