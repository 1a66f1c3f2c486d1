/*
 * Chooses glyphs by the kind of the terminal's character set: on Shift-JIS the bytes pass through,
 * elsewhere they go through fromCp932. Where that fails, the substitute has the same number of
 * columns as the cells it fills.
 */
#include "console/glyphs.h"

namespace oblimaru {

namespace {

// U+2400 to U+2421 in UTF-8: three bytes each.
std::string utf8Of(char32_t c) {
  std::string s;
  // Three bytes hold only for U+0800 to U+FFFF: U+241B gives E2 90 9B.
  s += static_cast<char>(0xE0 | (c >> 12));
  s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

constexpr std::string_view kGetaCp932 = "\x81\xAC";  // 〓

}  // namespace

const std::string& CharsetGlyphs::geta() {
  if (!geta_) geta_ = charset_.fromCp932(kGetaCp932).value_or("??");
  return *geta_;
}

Glyph CharsetGlyphs::singleByte(unsigned char code) {
  const TerminalCharset::Kind kind = charset_.kind();
  if (code < 0x20 || code == 0x7F) {
    // The control pictures of Unicode (U+2400 on), one column each.
    if (kind != TerminalCharset::Kind::Unicode) return {"?", 1};
    // DEL is apart, since 2400h + 7Fh would be U+247F, which is no control picture.
    const char32_t picture = code == 0x7F ? 0x2421 : 0x2400 + code;
    return {utf8Of(picture), 1};
  }
  if (code >= 0xA1 && code <= 0xDF) {  // half-width katakana
    const std::string byte(1, static_cast<char>(code));
    if (kind == TerminalCharset::Kind::ShiftJis) return {byte, 1};
    if (auto text = charset_.fromCp932(byte)) return {*text, 1};
  }
  return {"?", 1};
}

Glyph CharsetGlyphs::doubleByte(std::uint16_t code) {
  const std::string bytes{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  if (charset_.kind() == TerminalCharset::Kind::ShiftJis) return {bytes, 2};
  const std::optional<std::string> text = charset_.fromCp932(bytes);
  if (!text) return {geta(), 2};
  const int width = charset_.columns(*text);
  // Converted text can still have no usable width, such as -1 when unprintable, so it is replaced
  // too.
  if (width < 1) return {geta(), 2};
  return {*text, width >= 2 ? 2 : 1};
}

}  // namespace oblimaru
