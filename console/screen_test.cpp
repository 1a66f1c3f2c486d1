/*
 * Drives Screen with byte strings on small screens and checks the cells, colours, cursor and
 * change reports that result. Rule cases compare rows as text, which dumpRow and dumpColours build
 * from the cells, while a Recorder set as the observer turns the reports into strings whose order
 * counts. The random test runs two screens in step, one free to take the one-pass write and one
 * not, and they must agree after each print. expectWholeCharacters checks the pairing of
 * double-byte halves after rule cases, random steps and the byte sweep.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace oblimaru {
namespace {

// A row as text: unknown cells '.', single-byte characters as their byte, a
// double-byte character as its lead and trail byte; trailing unknowns cut.
std::string dumpRow(const Screen& screen, int row) {
  std::string out;
  for (int column = 1; column <= kScreenColumns; ++column) {
    const Cell& cell = screen.cell(row, column);
    switch (cell.kind) {
      case CellKind::Unknown:
        out += '.';
        break;
      case CellKind::Single:
        out += static_cast<char>(cell.code);
        break;
      case CellKind::Left:
        // Both halves hold the full code, so the left cell gives its high byte and the right cell
        // its low one: 82A0h comes out as 82h, then A0h.
        out += static_cast<char>(cell.code >> 8);
        break;
      case CellKind::Right:
        out += static_cast<char>(cell.code & 0xFF);
        break;
    }
  }
  // In a row of unknown cells nothing is found, and npos + 1 wraps to 0, so the dump is "". A row
  // blanked by a scroll holds written spaces instead and dumps as 80 of them.
  return out.substr(0, out.find_last_not_of('.') + 1);
}

// A row's attributes as colour codes 0 to 9 and A to V, unknown cells '.'.
std::string dumpColours(const Screen& screen, int row) {
  const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  std::string out;
  for (int column = 1; column <= kScreenColumns; ++column) {
    const Cell& cell = screen.cell(row, column);
    char c = '.';
    // An unknown cell skips the search and stays '.', although its attribute is white by default.
    // The 32 attributes differ from each other, so at most one code matches; E1h gives '7'.
    for (int code = 0; code < 32 && cell.kind != CellKind::Unknown; ++code) {
      if (attributeOfColour(code) == cell.attribute) c = digits[static_cast<size_t>(code)];
    }
    out += c;
  }
  return out.substr(0, out.find_last_not_of('.') + 1);
}

// Every double-byte character is a left half followed by its right half.
void expectWholeCharacters(const Screen& screen) {
  for (int row = 1; row <= screen.rows(); ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = screen.cell(row, column);
      if (cell.kind == CellKind::Left) {
        // Must be fatal: at column 80 the reads below would go past the end of the row. It leaves
        // only this helper, and the calling test goes on.
        ASSERT_LT(column, kScreenColumns) << "row " << row;
        EXPECT_EQ(screen.cell(row, column + 1).kind, CellKind::Right) << row << "," << column;
        EXPECT_EQ(screen.cell(row, column + 1).code, cell.code) << row << "," << column;
      }
      if (cell.kind == CellKind::Right) {
        ASSERT_GT(column, 1) << "row " << row;
        // The kind is enough here, since the pass over the left half has already compared the
        // codes of the two cells.
        EXPECT_EQ(screen.cell(row, column - 1).kind, CellKind::Left) << row << "," << column;
      }
    }
  }
}

// Screen keeps only a pointer to its observer, so a Recorder has to live as long as the screen
// prints to it.
struct Recorder : ScreenObserver {
  std::vector<std::string> events;
  void cellsChanged(int row, int first, int last) override {
    events.push_back("cells " + std::to_string(row) + ":" + std::to_string(first) + "-" +
                     std::to_string(last));
  }
  void scrolled() override { events.push_back("scroll"); }
  void cleared() override { events.push_back("clear"); }
  void beeped() override { events.push_back("beep"); }
};

const std::string kA = "\x82\xa0";  // あ
const std::string kI = "\x82\xa2";  // い
const std::string kU = "\x82\xa4";  // う

// One print operation of a case; colour -1 keeps the colour.
struct Print {
  std::string text;
  bool line = false;
  int colour = -1;
};

// Only the rows named in the maps are compared, so an empty map checks nothing, while a row mapped
// to "" must still be all unknown. The cursor is compared in every case.
struct RuleCase {
  const char* rule;
  CursorPosition start;
  std::vector<Print> prints;
  std::map<int, std::string> rows;     // expected dumps of these rows
  std::map<int, std::string> colours;  // expected colour dumps of these rows
  CursorPosition cursor;
};

const std::string k80(80, 'z');
// A row that a scroll blanked and a text then partly covered.
std::string onBlank(std::string text) {
  // Pads with spaces to the full width, because dumpRow cuts unknown cells but keeps written
  // blanks: "x" becomes x and 79 spaces.
  text.resize(kScreenColumns, ' ');
  return text;
}
const std::string k79(79, 'a');

// A screen of 5 rows: the scroll area is rows 1 to 4, row 5 lies outside it.
const std::vector<RuleCase> kRules = {
    {"plain text", {2, 3}, {{"abc"}}, {{2, "..abc"}}, {}, {2, 6}},
    {"80 columns leave the break pending", {1, 1}, {{k80}}, {{1, k80}, {2, ""}}, {}, {1, 81}},
    {"80 columns and a line end are one break", {1, 1}, {{k80, true}}, {{1, k80}}, {}, {2, 1}},
    {"text after 80 columns starts the next row",
     {1, 1},
     {{k80}, {"x"}},
     {{1, k80}, {2, "x"}},
     {},
     {2, 2}},
    {"empty line after a pending break gives an empty row",
     {1, 1},
     {{k80}, {"", true}},
     {{1, k80}, {2, ""}},
     {},
     {3, 1}},
    {"empty print makes the pending break", {1, 1}, {{k80}, {""}}, {}, {}, {2, 1}},
    {"double-byte at column 80 moves whole to the next row",
     {1, 1},
     {{k80}, {"\x0b" + k79}, {kA}},
     {{1, k79 + "z"}, {2, kA}},
     {},
     {2, 3}},
    {"double-byte fills two cells", {1, 1}, {{"a" + kA + "b"}}, {{1, "a" + kA + "b"}}, {}, {1, 5}},
    {"writing a right half blanks its left half in the current colour",
     {1, 1},
     {{kA + kI},
      {"\x0b\x1c"
       "x",
       false, 4}},
     {{1, " x" + kI}},
     {{1, "4477"}},
     {1, 3}},
    {"writing a left half blanks its right half",
     {1, 1},
     {{kA + kI}, {"\x0b\x1c\x1cx", false, 2}},
     {{1, kA + "x "}},
     {{1, "7722"}},
     {1, 4}},
    {"a double-byte over two halves blanks both outer halves",
     {1, 1},
     {{kA + kI}, {"\x0b\x1c" + kU, false, 3}},
     {{1, " " + kU + " "}},
     {{1, "3333"}},
     {1, 4}},
    {"a plain run over halves blanks the outer halves",
     {1, 1},
     {{kA + kI}, {"\x0b\x1c", false, 1}, {"xy"}},
     {{1, " xy "}},
     {{1, "1111"}},
     {1, 4}},
    {"lone lead byte at the end is a single-byte character",
     {1, 1},
     {{"a\x82"}},
     {{1, "a\x82"}},
     {},
     {1, 3}},
    {"byte after a lead byte is its trail, even a control code",
     {1, 1},
     {{"\x82\x0dz"}},
     {{1, "\x82\x0dz"}},
     {},
     {1, 4}},
    {"tab at column 1 writes 8 spaces", {1, 1}, {{"\tx"}}, {{1, "        x"}}, {}, {1, 10}},
    {"tab goes to the next stop", {1, 1}, {{"abc\tx"}}, {{1, "abc     x"}}, {}, {1, 10}},
    {"tab at column 80 writes one space", {1, 1}, {{k79 + "\t"}}, {{1, k79 + " "}}, {}, {1, 81}},
    {"tab after a pending break starts the next row",
     {1, 1},
     {{k80}, {"\t"}},
     {{2, "        "}},
     {},
     {2, 9}},
    {"tab with the break pending inside a text",
     {1, 1},
     {{k80 + "\t"}},
     {{1, k80}, {2, "        "}},
     {},
     {2, 9}},
    {"CR and LF are each a line end",
     {1, 1},
     {{"a\rb\nc"}},
     {{1, "a"}, {2, "b"}, {3, "c"}},
     {},
     {3, 2}},
    {"0Bh homes the cursor", {3, 7}, {{"\x0bx"}}, {{1, "x"}}, {}, {1, 2}},
    {"0Ch blanks the scroll area, not the last row",
     {5, 1},
     {{"last"},
      {"\x0b"
       "top\x0c"}},
     {{1, std::string(80, ' ')}, {4, std::string(80, ' ')}, {5, "last"}},
     {},
     {1, 1}},
    {"1Ch moves right and wraps inside the scroll area",
     {1, 79},
     {{"\x1c\x1cx"}},
     {{2, "x"}},
     {},
     {2, 2}},
    {"1Ch stays at column 80 on the last row of the scroll area",
     {4, 80},
     {{"\x1c"}},
     {},
     {},
     {4, 80}},
    {"1Ch moves right on the last row but does not wrap", {5, 79}, {{"\x1c\x1c"}}, {}, {}, {5, 80}},
    {"1Dh wraps to column 80 of the row above",
     {2, 1},
     {{"\x1dx"}},
     {{1, std::string(79, '.') + "x"}},
     {},
     {1, 81}},
    {"1Dh stays on row 1", {1, 1}, {{"\x1d"}}, {}, {}, {1, 1}},
    {"1Dh does not wrap on the last row", {5, 1}, {{"\x1d"}}, {}, {}, {5, 1}},
    {"1Eh and 1Fh move by rows", {2, 4}, {{"\x1e\x1e\x1f"}}, {}, {}, {2, 4}},
    {"1Fh stops at the last row of the scroll area", {3, 4}, {{"\x1f\x1f\x1f"}}, {}, {}, {4, 4}},
    {"1Eh and 1Fh stay on the last row", {5, 4}, {{"\x1e\x1f"}}, {}, {}, {5, 4}},
    {"other control bytes are characters",
     {1, 1},
     {{"\x01\x1b\x08\x7f"}},
     {{1, "\x01\x1b\x08\x7f"}},
     {},
     {1, 5}},
    {"line end on row rows - 1 scrolls with a blank white row",
     {1, 1},
     {{"one", true}, {"two", true}, {"three", true}, {"four", true, 4}},
     {{1, "two"}, {2, "three"}, {3, "four"}, {4, onBlank("")}},
     {{3, "4444"}, {4, std::string(80, '7')}},
     {4, 1}},
    {"scrolling keeps the last row",
     {5, 1},
     {{"last"}, {"\x0b"}, {"", true}, {"", true}, {"", true}, {"x", true}},
     {{3, "x"}, {5, "last"}},
     {},
     {4, 1}},
    {"first text on the last row stays there and its line end scrolls",
     {5, 1},
     {{"banner", true}, {"next", true}},
     {{3, onBlank("next")}, {5, "banner"}},
     {},
     {4, 1}},
    {"pending break on the last row scrolls and goes on at rows - 1",
     {5, 1},
     {{k80}, {"x"}},
     {{4, onBlank("x")}, {5, k80}},
     {},
     {4, 2}},
    {"banner colours",
     {1, 1},
     {{"OBLIMARU ", false, 4}, {"For", false, 3}, {"  x ", true, 2}, {"w", false, 7}},
     {{1, "OBLIMARU For  x "}, {2, "w"}},
     {{1, "4444444443332222"}, {2, "7"}},
     {2, 2}},
};

TEST(ScreenRules, EachRuleOnAFiveRowScreen) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE(c.rule);
    Screen screen(5);
    // The start goes through forget, which leaves the colour alone, so text printed before a case
    // sets a colour is white and dumps as '7'.
    screen.forget(c.start);
    for (const Print& p : c.prints) {
      if (p.colour >= 0) {
        ASSERT_TRUE(screen.setColour(p.colour));
      }
      // Cut halves take the colour of the print that cuts them. With two double-byte characters in
      // columns 1 to 4, 0Bh and 1Ch lead to column 2; an x in colour 4 lands there and column 1
      // becomes a space in colour 4, hence "4477".
      screen.print(p.text, p.line);
    }
    for (const auto& [row, dump] : c.rows) EXPECT_EQ(dumpRow(screen, row), dump) << "row " << row;
    for (const auto& [row, dump] : c.colours) {
      EXPECT_EQ(dumpColours(screen, row), dump) << "row " << row;
    }
    EXPECT_EQ(screen.cursor(), c.cursor) << screen.cursor().row << "," << screen.cursor().column;
    // Catches a half left without its partner in a row that the case does not list.
    expectWholeCharacters(screen);
  }
}

TEST(ScreenColours, TableOfAttributes) {
  // The codes are the first and last of each group of eight (0 and 7, 8 and 15, 16 and 23, 24 and
  // 31), two from inside the first group, and the nearest invalid code on either side.
  const std::vector<std::pair<int, std::optional<std::uint8_t>>> cases = {
      {-1, std::nullopt}, {0, 0x01},  {2, 0x81},  {4, 0x41},  {7, 0xE1},  {8, 0x05},
      {15, 0xE5},         {16, 0x03}, {23, 0xE3}, {24, 0x07}, {31, 0xE7}, {32, std::nullopt},
  };
  for (auto [code, attribute] : cases) EXPECT_EQ(attributeOfColour(code), attribute) << code;
  Screen screen;
  ASSERT_TRUE(screen.setColour(4));
  EXPECT_FALSE(screen.setColour(32));
  EXPECT_FALSE(screen.setColour(-1));
  EXPECT_EQ(screen.attribute(), 0x41) << "a refused code keeps the colour";
}

// With 3 rows the scroll area ends at row 2, so the line end there scrolls. The 07h keeps the
// second text off the one-pass write, which is why its beep falls between the reports for column 6
// and for columns 7 to 8. Neither forget nor the cursor's return to column 1 adds an event.
TEST(ScreenObserverReports, EachChangeAsItHappens) {
  Screen screen(3);
  Recorder recorder;
  screen.setObserver(&recorder);
  screen.forget({2, 1});
  screen.print("plain", false);
  screen.print("a\x07" + kA, true);
  screen.print("\x0c", false);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"cells 2:1-5", "cells 2:6-6", "beep",
                                                       "cells 2:7-8", "scroll", "clear"}));
}

TEST(ScreenObserverReports, CutHalvesAreInTheChangedRange) {
  Screen screen(3);
  screen.forget({1, 1});
  screen.print(kA + kI, false);
  // Attached only after the first print, so the cells written there are not among the events.
  Recorder recorder;
  screen.setObserver(&recorder);
  // Moves the cursor to column 2 without a report. The next text covers columns 2 and 3, a right
  // and a left half, so the range grows to 1 on one side and 4 on the other.
  screen.print("\x0b\x1c", false);
  screen.print("xy", false);  // plain: one run, widened by both cut halves
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"cells 1:1-4"}));
}

// The one-pass write of plain text and the character writer must leave the
// same cells and cursor, from any start and over any earlier content.
TEST(ScreenFastPath, SameScreenAsCharacterByCharacter) {
  // The fixed seed gives the same sequence in every run, so the round and step in a failure
  // message can be reached again.
  std::mt19937 random(20240611);
  const std::string alphabet = std::string("abcXYZ ~\x7f\x80\xa0\xb1\xdf\xfd\xff") +
                               "\x82\x82\x88\xe0\xfc\x09\x0a\x0d\x07\x0b\x1c\x1d\x1e\x1f\x01";
  for (int round = 0; round < 300; ++round) {
    Screen fast(6), slow(6);
    // Column 81 is among the starts, so some rounds begin with a pending break.
    CursorPosition start{static_cast<int>(random() % 6) + 1, static_cast<int>(random() % 81) + 1};
    fast.forget(start);
    slow.forget(start);
    // The steps of a round go on over the same two screens, so later texts cut characters and
    // overwrite colours left by earlier ones.
    for (int step = 0; step < 40; ++step) {
      int colour = static_cast<int>(random() % 32);
      ASSERT_TRUE(fast.setColour(colour));
      ASSERT_TRUE(slow.setColour(colour));
      std::string text;
      const bool plain = random() % 2 == 0;
      size_t length = random() % (plain ? 30 : 12);
      for (size_t i = 0; i < length; ++i) {
        // Plain texts use 20h to 7Eh and have up to 29 characters. From column 52 the longest just
        // ends at column 80; from column 53 it no longer fits, and both screens write it character
        // by character.
        text += plain ? static_cast<char>(0x20 + random() % 0x5F)
                      : alphabet[random() % alphabet.size()];
      }
      const bool line = random() % 4 == 0;
      fast.print(text, line, true);
      slow.print(text, line, false);
      ASSERT_EQ(fast.cursor(), slow.cursor()) << "round " << round << " step " << step;
      for (int row = 1; row <= 6; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
          ASSERT_EQ(fast.cell(row, column), slow.cell(row, column))
              << "round " << round << " step " << step << " at " << row << "," << column;
        }
      }
      // One screen is enough, as the loop above has just shown the cells of both to be equal.
      expectWholeCharacters(fast);
    }
  }
}

// The ten characters from column 71 end at 71 + 10 - 1 = 80, the last column that still allows one
// run. The break they leave pending moves the cursor from row 1 to row 2, which needs no scroll
// and so adds no event.
TEST(ScreenFastPath, PlainTextThatFitsIsOneChange) {
  Screen screen(3);
  Recorder recorder;
  screen.setObserver(&recorder);
  screen.forget({1, 71});
  screen.print("0123456789", false);  // columns 71 to 80
  screen.print("next", false);        // the pending break first, then one run
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"cells 1:71-80", "cells 2:1-4"}));
}

TEST(ScreenBounds, AnyBytesStayInsideTheScreen) {
  // Every byte value, at every column and on the last row: no cell outside
  // the screen is touched (the vector bounds would be hit first under ASan)
  // and the cursor stays in range.
  for (int row : {1, 2, 3}) {
    for (int column = 1; column <= 81; ++column) {
      Screen screen(3);
      screen.forget({row, column});
      for (int b = 0; b < 256; ++b) {
        // The 82h behind each byte becomes its trail if that byte is a lead byte; otherwise it is
        // a lead byte left alone at the end of the text. The count constructor keeps 00h as a real
        // character. Every third value also ends the line, so the sweep mixes wraps and scrolls.
        screen.print(std::string(1, static_cast<char>(b)) + "\x82", b % 3 == 0);
        auto c = screen.cursor();
        // Column 81 is valid: it means that column 80 was filled and the break is still to come.
        ASSERT_TRUE(c.row >= 1 && c.row <= 3 && c.column >= 1 && c.column <= 81);
      }
      expectWholeCharacters(screen);
    }
  }
}

}  // namespace
}  // namespace oblimaru
