/*
 * Runs CharsetGlyphs over a fake character set whose kind, conversions and widths each test fills
 * in, so no result depends on the machine's locale. Each case pairs a fake with a code and the
 * glyph expected for it. The converted texts are plain letters, easily told from bytes passed
 * through unchanged.
 */
#include "console/glyphs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace oblimaru {
namespace {

// A character set that knows a few characters, with the widths a locale
// would give them; everything else has no conversion.
struct FakeCharset : TerminalCharset {
  Kind setKind = Kind::Unicode;
  std::map<std::string, std::string> table;  // code page 932 bytes -> terminal bytes
  std::map<std::string, int> widths;         // terminal bytes -> columns
  int asked = 0;

  Kind kind() override { return setKind; }
  std::optional<std::string> fromCp932(std::string_view character) override {
    ++asked;
    auto it = table.find(std::string(character));
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Bytes> toCp932(std::string_view) override { return std::nullopt; }
  int columns(std::string_view character) override {
    auto it = widths.find(std::string(character));
    // As with wcwidth, -1 means no printable width, which doubleByte answers with the 〓 glyph.
    return it == widths.end() ? -1 : it->second;
  }
};

TEST(CharsetGlyphs, DoubleByteGlyphsFollowTheCharsetAndItsWidths) {
  FakeCharset utf8;
  utf8.table = {{"\x82\xA0", "A"}, {"\x81\xAA", "U"}, {"\x81\xAC", "G"}, {"\x87\x40", "C"}};
  utf8.widths = {{"A", 2}, {"U", 1}, {"G", 2}};  // C: converted, but not printable
  // A copy, so euc has the same tables but its own kind and count.
  FakeCharset euc = utf8;
  euc.setKind = TerminalCharset::Kind::Other;
  FakeCharset bare;  // has not even 〓
  bare.setKind = TerminalCharset::Kind::Other;
  FakeCharset sjis;
  sjis.setKind = TerminalCharset::Kind::ShiftJis;
  const struct {
    const char* what;
    // Held by reference, so the calls a case causes are counted in the fake itself and can be
    // checked after the loop.
    FakeCharset& charset;
    std::uint16_t code;
    std::string text;
    int columns;
  } cases[] = {
      {"wide character", utf8, 0x82A0, "A", 2},
      {"drawn narrow: still told as one column", utf8, 0x81AA, "U", 1},
      {"no conversion: the set's own 〓", utf8, 0x8540, "G", 2},
      {"converted but not printable: 〓", utf8, 0x8740, "G", 2},
      {"any other set converts the same way", euc, 0x82A0, "A", 2},
      {"a set without 〓 shows two question marks", bare, 0x82A0, "??", 2},
      {"Shift-JIS: the bytes unchanged, never converted", sjis, 0x8540, "\x85\x40", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case: the object is bound to one set and keeps the 〓 text it found
    // there.
    CharsetGlyphs glyphs(c.charset);
    const Glyph g = glyphs.doubleByte(c.code);
    EXPECT_EQ(g.text, c.text);
    EXPECT_EQ(g.columns, c.columns);
  }
  // Zero even for 8540h, which has no table entry: the Shift-JIS branch returns before any
  // conversion.
  EXPECT_EQ(sjis.asked, 0);
}

TEST(CharsetGlyphs, SingleBytesAreOneColumnAndNeverRawControls) {
  FakeCharset utf8;
  // Only B1h has an entry, so B2h takes the path of a failed conversion.
  utf8.table = {{"\xB1", "k"}};
  FakeCharset other = utf8;
  other.setKind = TerminalCharset::Kind::Other;
  FakeCharset sjis;
  sjis.setKind = TerminalCharset::Kind::ShiftJis;
  const struct {
    const char* what;
    FakeCharset& charset;
    unsigned char code;
    std::string text;
  } cases[] = {
      {"a control byte as its Unicode picture", utf8, 0x1B, "\xe2\x90\x9b"},
      {"DEL as its picture", utf8, 0x7F, "\xe2\x90\xa1"},
      {"no pictures outside Unicode", other, 0x1B, "?"},
      {"half-width katakana converted", other, 0xB1, "k"},
      {"katakana without a conversion", utf8, 0xB2, "?"},
      {"katakana unchanged on Shift-JIS", sjis, 0xB1, "\xB1"},
      {"a code without a character", utf8, 0x80, "?"},
      {"not even on Shift-JIS", sjis, 0xFD, "?"},
  };
  // 80h and FDh lie outside both the control codes and A1h to DFh, so they end at "?" whatever the
  // kind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CharsetGlyphs glyphs(c.charset);
    const Glyph g = glyphs.singleByte(c.code);
    EXPECT_EQ(g.text, c.text);
    EXPECT_EQ(g.columns, 1);
  }
}

}  // namespace
}  // namespace oblimaru
