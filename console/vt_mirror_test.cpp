/*
 * Drives a Screen with random and fixed texts while a VtMirror observes it, and checks the bytes
 * the mirror produces. One test feeds them to a simulated terminal and compares it with the model
 * cell by cell; the others compare exact strings. The mirror learns its position from the model,
 * so the order is setObserver, forget, start, and then print followed by takeOutput. A fake glyph
 * source derives character and width from the code alone, which lets the expectations be computed
 * here.
 */
#include "console/vt_mirror.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_terminal.h"
#include "text/bytes.h"

namespace oblimaru {
namespace {

// Encodes by hand in one to three bytes, enough because the fake glyphs all lie below 10000h. For
// example 4EA0h becomes E4 BA A0.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Glyphs with known shapes: a trail byte below 40h has no character (〓), an
// even trail gives a wide character, an odd one a character drawn narrow
// (like the East Asian ambiguous ones).
struct FakeGlyphs : GlyphSource {
  // Control codes become the Unicode control pictures (1Bh gives 241Bh) and A1h to DFh the
  // half-width katakana (B1h gives FF71h). Printable ASCII would fall through to "?", so
  // mismatch() asks here only for codes outside 20h to 7Eh.
  static char32_t singleChar(unsigned char code) {
    if (code < 0x20) return 0x2400 + code;
    if (code == 0x7F) return 0x2421;
    if (code >= 0xA1 && code <= 0xDF) return 0xFF61 + (code - 0xA1);
    return U'?';
  }
  // The lead byte plays no part: 82A0h gives the wide 4EA0h, 8241h the narrow 141h.
  static char32_t doubleChar(std::uint16_t code) {
    unsigned trail = code & 0xFF;
    if (trail < 0x40) return 0x3013;
    return trail % 2 == 0 ? 0x4E00 + trail : 0x100 + trail;
  }
  // The upper bound keeps the half-width katakana, from FF61h on, one column wide.
  static bool isWide(char32_t c) { return c >= 0x3000 && c < 0xFF00; }
  Glyph singleByte(unsigned char code) override { return {utf8(singleChar(code)), 1}; }
  Glyph doubleByte(std::uint16_t code) override {
    char32_t c = doubleChar(code);
    return {utf8(c), isWide(c) ? 2 : 1};
  }
};

// White gives 39, the default foreground, instead of 37, because the mirror sends it as a plain
// reset. Red, 41h, gives 30 + 1 = 31.
int ansiOf(std::uint8_t attribute) {
  int ansi = 30 + ((attribute & 0x40) ? 1 : 0) + ((attribute & 0x80) ? 2 : 0) +
             ((attribute & 0x20) ? 4 : 0);
  return ansi == 37 ? 39 : ansi;
}

// Where the terminal differs from the model, or empty. Every cell the
// terminal shows (up to its width) is what the model holds; cells the model
// does not know still show what was there before ('#').
std::string mismatch(const Screen& screen, const test::TestTerminal& term, int width,
                     bool ambiguousDrawnWide) {
  for (int row = 1; row <= screen.rows(); ++row) {
    for (int column = 1; column <= width; ++column) {
      const Cell& cell = screen.cell(row, column);
      const auto& shown = term.cell(row, column);
      auto where = [&] { return std::to_string(row) + "," + std::to_string(column); };
      char32_t expected = U'#';
      bool rightIsTail = false, rightIsBlank = false;
      switch (cell.kind) {
        case CellKind::Unknown:
          break;
        case CellKind::Single:
          expected = cell.code >= 0x20 && cell.code <= 0x7E
                         ? static_cast<char32_t>(cell.code)
                         : FakeGlyphs::singleChar(static_cast<unsigned char>(cell.code));
          break;
        case CellKind::Left: {
          char32_t glyph = FakeGlyphs::doubleChar(cell.code);
          // The right half would lie beyond the terminal here, so there is no neighbouring cell to
          // look at.
          if (column == width) {
            // Cut by the edge: a wide character is shown as a blank half.
            expected = FakeGlyphs::isWide(glyph) ? U' ' : glyph;
          } else {
            expected = glyph;
            // A glyph drawn wide covers both cells and leaves its tail in the second. One drawn
            // narrow leaves there the blank that the mirror wrote before drawing it.
            rightIsTail = FakeGlyphs::isWide(glyph) || ambiguousDrawnWide;
            rightIsBlank = !rightIsTail;
          }
          break;
        }
        case CellKind::Right:
          // The right half has been checked from its left cell, as a tail or as a blank.
          continue;
      }
      if (shown.ch != expected) return "character at " + where();
      if (rightIsTail && !term.cell(row, column + 1).wideTail) return "wide tail after " + where();
      if (rightIsBlank && term.cell(row, column + 1).ch != U' ') return "blank after " + where();
      // The model has no colours for a cell it does not know; only the '#' can be compared.
      if (cell.kind == CellKind::Unknown) continue;
      if (shown.foreground != ansiOf(cell.attribute) ||
          shown.reverse != ((cell.attribute & 0x04) != 0) ||
          shown.blink != ((cell.attribute & 0x02) != 0)) {
        return "colour at " + where();
      }
    }
  }
  return {};
}

// The mirror is told the width and the newline mode but not ambiguousDrawnWide, so its output must
// come out right whichever way the terminal draws such characters.
struct TerminalKind {
  int width;
  bool newlineReturns;
  bool ambiguousDrawnWide;
};

// The model driven with random texts and the terminal fed with what the
// mirror sends must agree after every print, and the hand-back must leave the
// terminal in its ordinary modes with the cursor where the model's is.
TEST(VtMirror, TerminalShowsTheModelAfterEveryPrint) {
  const std::vector<TerminalKind> setups = {{80, false, false},
                                            {80, true, false},
                                            {80, false, true},
                                            {60, false, false},
                                            {79, true, false}};
  // Mixes ASCII, katakana, lead bytes, control codes and bytes without a character. 82h is listed
  // three times, which makes double-byte characters more frequent; 30h after a lead byte gives the
  // 3013h glyph.
  const std::string alphabet = std::string("abc Z~\x7f\x80\xa0\xb1\xdf\xfd") +
                               "\x82\x82\x82\x88\xe0\xfc\x09\x0a\x0d\x07\x0b\x0c\x1c\x1d\x1e\x1f" +
                               "\x01\x1b\x41\x42\x40\x30";
  // The fixed seed and the plain remainders, in place of a library distribution, repeat the same
  // texts on each run, so a failing round and step can be reproduced.
  std::mt19937 random(7);
  for (const TerminalKind& setup : setups) {
    SCOPED_TRACE("width " + std::to_string(setup.width) + (setup.newlineReturns ? " onlcr" : "") +
                 (setup.ambiguousDrawnWide ? " ambiguous wide" : ""));
    for (int round = 0; round < 150; ++round) {
      // With so few rows the scroll region is only rows 1 to 5, and short texts soon reach its
      // bottom.
      const int rows = 6;
      Screen screen(rows);
      FakeGlyphs glyphs;
      VtMirror mirror(screen, glyphs);
      mirror.setWidth(setup.width);
      mirror.setNewlineReturns(setup.newlineReturns);
      screen.setObserver(&mirror);
      test::TestTerminal term(setup.width, rows, [&](char32_t c) {
        return FakeGlyphs::isWide(c) || (setup.ambiguousDrawnWide && c >= 0x100 && c < 0x200) ? 2
                                                                                              : 1;
      });
      term.setNewlineReturns(setup.newlineReturns);
      term.fill(U'#');
      // Column 81 is included: it stands for a full row whose line break is still pending.
      CursorPosition start{static_cast<int>(random() % rows) + 1,
                           static_cast<int>(random() % 81) + 1};
      term.placeCursor(start.row, start.column);
      // The model takes the position the terminal's cursor was just given. This has to precede
      // start(), which reads the screen's cursor to position the output.
      screen.forget(start);
      term.feed(kTakeOverStart);
      term.feed(mirror.start(false));
      int bells = 0;
      for (int step = 0; step < 25; ++step) {
        ASSERT_TRUE(screen.setColour(static_cast<int>(random() % 32)));
        std::string text;
        // About a third of the texts hold only 20h to 7Eh. The length runs from 0 to 15, so empty
        // texts are printed too.
        const bool plain = random() % 3 == 0;
        for (size_t i = random() % 16; i > 0; --i) {
          text += plain ? static_cast<char>(0x20 + random() % 0x5F)
                        : alphabet[random() % alphabet.size()];
        }
        screen.print(text, random() % 3 == 0);
        // Count the bells the model rang: 07h outside a double-byte character.
        for (size_t i = 0; i < text.size(); ++i) {
          if (isLeadByte(text[i]) && i + 1 < text.size()) {
            ++i;
          } else if (text[i] == '\x07') {
            ++bells;
          }
        }
        term.feed(mirror.takeOutput());
        ASSERT_EQ(mismatch(screen, term, setup.width, setup.ambiguousDrawnWide), "")
            << "round " << round << " step " << step << " text " << testing::PrintToString(text);
        ASSERT_TRUE(term.beyondWidth().empty()) << term.beyondWidth().front();
      }
      EXPECT_EQ(term.bells(), bells);

      term.feed(mirror.handBackBytes());
      EXPECT_TRUE(term.autowrap());
      EXPECT_TRUE(term.cursorVisible());
      EXPECT_EQ(term.regionTop(), 1);
      EXPECT_EQ(term.regionBottom(), rows);
      // Nothing is erased, the last row included: a terminal has no
      // function-key line to cover it.
      EXPECT_EQ(mismatch(screen, term, setup.width, setup.ambiguousDrawnWide), "");

      // The shell's next output lands where the model's next character would.
      const CursorPosition cursor = screen.cursor();
      // With the cursor at column 81 the hand-back recreates the pending break only if it knows
      // the last visible cell and can write it again. Without that, a model cursor beyond the
      // terminal's width, such as column 70 of 60, has no matching place on the terminal, and the
      // check is skipped.
      const bool pendingKnown =
          cursor.column == 81 &&
          screen.cell(cursor.row, std::min(setup.width, 80)).kind != CellKind::Unknown;
      if (cursor.column > setup.width && !pendingKnown) continue;
      term.feed("Q");
      int row = cursor.row, column = cursor.column;
      // The pending break sends the Q to column 1 of the next row. On the last row the terminal
      // scrolls instead, so the row stays at 6.
      if (cursor.column == 81) row = std::min(row + 1, rows), column = 1;
      EXPECT_EQ(term.cell(row, column).ch, U'Q') << "cursor " << cursor.row << "," << cursor.column;
      EXPECT_EQ(term.cell(row, column).foreground, 39);
    }
  }
}

// Pins the exact bytes, since comparing pictures would also accept needless positioning or
// repeated colours.
TEST(VtMirror, BytesSentForEachChange) {
  struct Case {
    const char* what;
    int rows;
    CursorPosition start;
    bool newlineReturns;
    std::vector<std::pair<int, std::string>> prints;  // colour (-1: keep) and text; all lines
    std::vector<std::string> outputs;                 // one per print
  };
  // A line end above the region's bottom sends nothing until the next print moves the cursor,
  // hence the CR LF in front of "def". With 3 rows the region ends at row 2, where the line end
  // scrolls at once. After the narrow character the mirror treats the column as unknown, so "b" is
  // preceded by ESC[3G.
  const std::vector<Case> cases = {
      {"colours once, then a CR LF to the next row",
       25,
       {1, 1},
       false,
       {{-1, "abc"}, {-1, "def"}},
       {"\x1b[0mabc", "\r\ndef"}},
      {"a bare LF where the tty returns the carriage",
       25,
       {1, 1},
       true,
       {{-1, "abc"}, {-1, "def"}},
       {"\x1b[0mabc", "\ndef"}},
      {"a colour change is one whole SGR",
       25,
       {1, 1},
       false,
       {{4, "a"}, {3, "b"}, {7, "c"}},
       {"\x1b[0;31ma", "\r\n\x1b[0;36mb", "\r\n\x1b[0mc"}},
      {"a line end at the bottom of the region scrolls with CR LF",
       3,
       {2, 1},
       false,
       {{-1, "a"}, {-1, "b"}},
       {"\x1b[0ma\r\n", "b\r\n"}},
      {"from the last row the region's bottom is addressed first",
       3,
       {3, 1},
       false,
       {{-1, "a"}},
       {"\x1b[0ma\x1b[2H\n"}},
      {"a narrow double-byte character still owns two cells",
       25,
       {1, 1},
       false,
       {{-1,
         "\x82\x41"
         "b"}},
       {"\x1b[0m  \x1b[1G" + utf8(0x141) + "\x1b[3Gb"}},
      {"a wide one is sent as it is",
       25,
       {1, 1},
       false,
       {{-1,
         "\x82\xa0"
         "b"}},
       {"\x1b[0m" + utf8(0x4EA0) + "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen screen(c.rows);
    FakeGlyphs glyphs;
    VtMirror mirror(screen, glyphs);
    mirror.setNewlineReturns(c.newlineReturns);
    screen.setObserver(&mirror);
    screen.forget(c.start);
    // The returned bytes are not needed, but the call is: it sets the tracked cursor and makes the
    // attribute unknown, which is why each first output begins with an SGR.
    mirror.start(false);
    std::vector<std::string> outputs;
    for (const auto& [colour, text] : c.prints) {
      if (colour >= 0) {
        ASSERT_TRUE(screen.setColour(colour));
      }
      screen.print(text, true);
      outputs.push_back(mirror.takeOutput());
    }
    EXPECT_EQ(outputs, c.outputs);
  }
}

// Bit 01h is set in all these bytes and changes nothing. 47h shows the order of the parts: 40h
// gives 31, then 04h adds 7 and 02h adds 5.
TEST(VtMirror, SgrOfEachAttribute) {
  const std::vector<std::pair<std::uint8_t, std::string>> cases = {
      {0xE1, "\x1b[0m"},    {0x01, "\x1b[0;30m"},   {0x21, "\x1b[0;34m"},     {0x81, "\x1b[0;32m"},
      {0xA1, "\x1b[0;36m"}, {0x41, "\x1b[0;31m"},   {0x61, "\x1b[0;35m"},     {0xC1, "\x1b[0;33m"},
      {0xE5, "\x1b[0;7m"},  {0x43, "\x1b[0;31;5m"}, {0x47, "\x1b[0;31;7;5m"},
  };
  // The plus prints the attribute as a number; a uint8_t would be streamed as a character.
  for (const auto& [attribute, sgr] : cases)
    EXPECT_EQ(sgrOfAttribute(attribute), sgr) << +attribute;
}

TEST(VtMirror, StartAndHandBackBytes) {
  FakeGlyphs glyphs;
  Screen screen(25);
  VtMirror mirror(screen, glyphs);
  screen.setObserver(&mirror);
  screen.forget({10, 81});
  EXPECT_EQ(mirror.start(false), "\x1b[1;24r\x1b[10;80H") << "a pending wrap is put at column 80";
  screen.forget({24, 5});
  // The full region must be set before the LF on row 25, or only part of the screen could scroll;
  // the region of rows 1 to 24 follows.
  EXPECT_EQ(mirror.start(true), "\x1b[r\x1b[25H\n\x1b[1;24r\x1b[24;5H");
  EXPECT_EQ(mirror.handBackBytes(), "\x1b[r\x1b[?7h\x1b[24;5H\x1b[0m\x1b[?25h");

  screen.forget({25, 1});
  mirror.start(false);
  ASSERT_TRUE(screen.setColour(4));
  // Exactly 80 characters without a line end leave the cursor at column 81. The differing last one
  // shows that it is column 80 that gets written again.
  screen.print(std::string(79, 'x') + "y", false);
  mirror.takeOutput();
  EXPECT_EQ(mirror.handBackBytes(), "\x1b[r\x1b[?7h\x1b[25;80H\x1b[0;31my\x1b[0m\x1b[?25h")
      << "the last row is not erased; the pending break recreated on it";

  // The colour is not set again: the screen keeps 4 across forget(), so the SGR is still red.
  screen.forget({3, 1});
  mirror.start(false);
  screen.print(std::string(79, 'x') + "y", false);
  mirror.takeOutput();
  EXPECT_EQ(mirror.handBackBytes(), "\x1b[r\x1b[?7h\x1b[3;80H\x1b[0;31my\x1b[0m\x1b[?25h")
      << "the pending break recreated by writing column 80 again";
}

// ESC comes out as a visible glyph, so "[2J" after it is plain text and erases nothing. In the
// last case 80h does not pair with B1h, which still shows as katakana.
TEST(VtMirror, LineOutputConversion) {
  FakeGlyphs glyphs;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc\r\n\t\x07", "abc\r\n\t\x07"},
      {"\x82\xa0", utf8(0x4EA0)},
      {"\x82\r\n", "?\r\n"},  // a lone lead byte does not swallow the line end
      {"\x1b[2J", utf8(0x241B) + "[2J"},
      {"\x80\xb1\xfd", "?" + utf8(0xFF71) + "?"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(convertLineOutput(in, glyphs), out) << testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace oblimaru
