// How the terminal draws the characters of the screen model: the bytes to
// send in the terminal's character set and the columns the terminal gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/bytes.h"
#include "text/terminal_charset.h"

namespace oblimaru {

struct Glyph {
  std::string text;  // bytes in the terminal's character set
  int columns = 1;   // columns the terminal advances: 2 for a wide character
};

// The terminal's side of the conversion from code page 932. Printable ASCII
// (20h to 7Eh) never comes here: it is the same on every terminal, and asking
// for nothing else keeps ASCII-only output free of any conversion cost.
class GlyphSource {
 public:
  virtual ~GlyphSource() = default;
  // A byte shown in one cell: a control byte outside the control table (a
  // one-column picture, never the raw byte), a half-width katakana, or "?"
  // for a code that has no character. Always one column.
  virtual Glyph singleByte(unsigned char code) = 0;
  // A double-byte character (lead << 8 | trail): its glyph, "〓" when it
  // cannot be converted; columns 1 for a character the terminal draws narrow.
  virtual Glyph doubleByte(std::uint16_t code) = 0;
};

// The glyph choice over a terminal character set: Shift-JIS bytes as they
// are on a Shift-JIS terminal, converted ones elsewhere, "?" and "〓" for
// what cannot be converted.
class CharsetGlyphs final : public GlyphSource {
 public:
  explicit CharsetGlyphs(TerminalCharset& charset) : charset_(charset) {}
  Glyph singleByte(unsigned char code) override;
  Glyph doubleByte(std::uint16_t code) override;

 private:
  // "〓" in the terminal's set ("??" where it has none), found once.
  const std::string& geta();

  TerminalCharset& charset_;
  std::optional<std::string> geta_;
};

}  // namespace oblimaru
