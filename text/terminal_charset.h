// The interface to a terminal's character set: what the glyph choice and
// the key reading ask of it, whatever the platform finds out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/bytes.h"

namespace oblimaru {

// The terminal's character set as the platform finds it out (the locale on
// POSIX). The platform may find it out only when first asked.
class TerminalCharset {
 public:
  enum class Kind {
    Unicode,   // UTF-8: every character, and pictures for the control bytes
    ShiftJis,  // the screen's own bytes, sent unchanged
    Other,     // anything else: what converts, converts
  };

  virtual ~TerminalCharset() = default;
  virtual Kind kind() = 0;
  // One code page 932 character (one byte, or a lead and a trail byte) in
  // the terminal's character set; nullopt when the set has no such character.
  virtual std::optional<std::string> fromCp932(std::string_view character) = 0;
  // One character of the terminal's set to code page 932; nullopt when code
  // page 932 has none.
  virtual std::optional<Bytes> toCp932(std::string_view character) = 0;
  // The columns the terminal gives one character of its set; below 1 when
  // it is not printable.
  virtual int columns(std::string_view character) = 0;
};

}  // namespace oblimaru
