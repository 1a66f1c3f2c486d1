// The text-screen model on any sequence of prints, colour codes and cursor
// placements.
//
// The input is a program: its first byte gives the number of rows (2 to 40),
// then each operation is a byte and its operands: set a colour (any code,
// now and then outside 0 to 31), print a text of up to 127 arbitrary bytes
// with or without a line end, or forget the screen with the cursor placed
// anywhere (clamped by the model). The same program runs on two screens, one
// allowed its one-pass write of plain text and one not. After each operation
// (of a long program: after every eighth and the last):
// - the two screens are the same, cell for cell, cursor and colour;
// - the cursor is on rows 1 to rows and columns 1 to 81;
// - every left half is followed by its right half and every right half
//   follows its left half, same code and attribute, the code a lead byte and
//   its trail; every cell written holds one of the 32 attributes;
// - a copy of the screen kept only from the observer's notifications (cells
//   changed, scrolled, cleared) equals the screen: the terminal, which sees
//   nothing else, shows what the model holds; no notified run starts on a
//   right half or ends on a left half, and none lies outside the screen;
// - setColour takes exactly the codes 0 to 31 and leaves the colour otherwise.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "fuzz/fuzz_check.h"
#include "text/bytes.h"

namespace oblimaru::fuzz {
namespace {

std::string gProgram;
std::string in() { return "\n  program \"" + escaped(gProgram) + "\""; }

std::string place(int row, int column) {
  return "row " + std::to_string(row) + " column " + std::to_string(column);
}

// The screen as a terminal knows it: only what the notifications told.
class MirrorObserver : public ScreenObserver {
 public:
  explicit MirrorObserver(const Screen& screen)
      : screen_(screen), cells_(static_cast<std::size_t>(screen.rows() * kScreenColumns)) {}

  void cellsChanged(int row, int first, int last) override {
    FUZZ_CHECK(
        row >= 1 && row <= screen_.rows() && first >= 1 && first <= last && last <= kScreenColumns,
        "notified cells " + place(row, first) + " to " + std::to_string(last) + in());
    FUZZ_CHECK(screen_.cell(row, first).kind != CellKind::Right,
               "a notified run starts on a right half at " + place(row, first) + in());
    FUZZ_CHECK(screen_.cell(row, last).kind != CellKind::Left,
               "a notified run ends on a left half at " + place(row, last) + in());
    for (int column = first; column <= last; ++column) at(row, column) = screen_.cell(row, column);
  }
  void scrolled() override {
    for (int row = 1; row < screen_.rows() - 1; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column)
        at(row, column) = at(row + 1, column);
    }
    blank(screen_.rows() - 1);
  }
  void cleared() override {
    for (int row = 1; row < screen_.rows(); ++row) blank(row);
  }
  void beeped() override {}

  void forget() { std::fill(cells_.begin(), cells_.end(), Cell{}); }
  const Cell& cell(int row, int column) const {
    return cells_[static_cast<std::size_t>((row - 1) * kScreenColumns + column - 1)];
  }

 private:
  Cell& at(int row, int column) {
    return cells_[static_cast<std::size_t>((row - 1) * kScreenColumns + column - 1)];
  }
  void blank(int row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      at(row, column) = Cell{0x20, kWhiteAttribute, CellKind::Single};
    }
  }

  const Screen& screen_;
  std::vector<Cell> cells_;
};

bool isAttribute(std::uint8_t attribute) {
  static const std::array<bool, 256> known = [] {
    std::array<bool, 256> table{};
    for (int code = 0; code < 32; ++code) table[*attributeOfColour(code)] = true;
    return table;
  }();
  return known[attribute];
}

void checkScreen(const Screen& screen, const MirrorObserver& mirror, const Screen& slow) {
  const CursorPosition c = screen.cursor();
  FUZZ_CHECK(
      c.row >= 1 && c.row <= screen.rows() && c.column >= 1 && c.column <= kScreenColumns + 1,
      "cursor at " + place(c.row, c.column) + in());
  FUZZ_CHECK(slow.cursor() == c, "the one-pass write leaves the cursor at " +
                                     place(c.row, c.column) + ", the character writer at " +
                                     place(slow.cursor().row, slow.cursor().column) + in());
  FUZZ_CHECK(slow.attribute() == screen.attribute(), "the colours differ" + in());
  for (int row = 1; row <= screen.rows(); ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = screen.cell(row, column);
      FUZZ_CHECK(
          cell == slow.cell(row, column),
          "the one-pass write and the character writer differ at " + place(row, column) + in());
      FUZZ_CHECK(cell == mirror.cell(row, column),
                 "the notifications do not tell the cell at " + place(row, column) + in());
      if (cell.kind == CellKind::Unknown) continue;
      FUZZ_CHECK(isAttribute(cell.attribute), "attribute " + std::to_string(cell.attribute) +
                                                  " at " + place(row, column) + in());
      if (cell.kind == CellKind::Single) {
        FUZZ_CHECK(cell.code <= 0xFF, "single-byte cell with code " + std::to_string(cell.code) +
                                          " at " + place(row, column) + in());
      } else if (cell.kind == CellKind::Left) {
        FUZZ_CHECK(
            column < kScreenColumns && isLeadByte(static_cast<unsigned char>(cell.code >> 8)),
            "left half at " + place(row, column) + in());
        const Cell& right = screen.cell(row, column + 1);
        FUZZ_CHECK(right.kind == CellKind::Right && right.code == cell.code &&
                       right.attribute == cell.attribute,
                   "left half without its right half at " + place(row, column) + in());
      } else {
        FUZZ_CHECK(column > 1 && screen.cell(row, column - 1).kind == CellKind::Left,
                   "right half without its left half at " + place(row, column) + in());
      }
    }
  }
}

// Reads the program's bytes one at a time; 0 once they have run out.
class ProgramReader {
 public:
  explicit ProgramReader(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }
  unsigned char next() {
    return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : 0;
  }
  std::string_view take(std::size_t count) {
    std::string_view part = bytes_.substr(std::min(at_, bytes_.size()), count);
    at_ += part.size();
    return part;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

void run(std::string_view input) {
  gProgram = input;
  ProgramReader program(input);
  const int rows = 2 + program.next() % 39;
  Screen screen(rows);
  Screen slow(rows);
  MirrorObserver mirror(screen);
  screen.setObserver(&mirror);
  checkScreen(screen, mirror, slow);
  int ops = 0;
  while (!program.done()) {
    const unsigned char op = program.next();
    switch (op % 8) {
      case 0: {  // a colour code: 0 to 31 most of the time, anything else too
        const int code = (op & 0x80) ? static_cast<signed char>(program.next()) * 1000 +
                                           static_cast<signed char>(program.next())
                                     : program.next() % 36;
        const std::uint8_t before = screen.attribute();
        const bool taken = screen.setColour(code);
        FUZZ_CHECK(taken == (code >= 0 && code <= 31),
                   "setColour(" + std::to_string(code) + ") gave " + std::to_string(taken) + in());
        FUZZ_CHECK(
            taken ? screen.attribute() == *attributeOfColour(code) : screen.attribute() == before,
            "the colour after setColour(" + std::to_string(code) + ")" + in());
        (void)slow.setColour(code);
        break;
      }
      case 1: {  // forget, the cursor anywhere
        const CursorPosition cursor{static_cast<signed char>(program.next()),
                                    static_cast<signed char>(program.next())};
        screen.forget(cursor);
        slow.forget(cursor);
        mirror.forget();
        break;
      }
      default: {  // print up to 127 bytes, a line end after them when bit 3 is set
        const std::string_view text = program.take(op >> 4 | (program.next() & 0x70));
        const bool lineEnd = (op & 0x08) != 0;
        screen.print(text, lineEnd);
        slow.print(text, lineEnd, false);
        break;
      }
    }
    // Every operation of a short program is checked; a long one's every
    // eighth and its last keep the run fast, and a broken cell stays broken
    // until something overwrites it.
    if (++ops <= 32 || ops % 8 == 0 || program.done()) checkScreen(screen, mirror, slow);
  }
}

}  // namespace
}  // namespace oblimaru::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  oblimaru::fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
