// The PC-9800 text screen as the run writes it: 80 columns of cells, the
// cursor with its deferred wrap, double-byte characters, the control codes and
// the scroll area. Portable and authoritative: the terminal layer only shows
// what this model decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace oblimaru {

inline constexpr int kScreenColumns = 80;
// The attribute of the blank cell (a space in white), used by scrolling and
// clearing whatever the current colour is.
inline constexpr std::uint8_t kWhiteAttribute = 0xE1;

// The attribute byte of a colour code 0 to 31; nullopt for any other code.
// The codes do not follow the hardware's bit order (2 is green, 4 red).
std::optional<std::uint8_t> attributeOfColour(int code);

// What a cell holds: nothing the run has written (the terminal showed
// something we never saw), a single-byte character, or one half of a
// double-byte character.
enum class CellKind : std::uint8_t { Unknown, Single, Left, Right };

struct Cell {
  // Single: the byte. Left and Right: lead << 8 | trail, the same in both halves.
  std::uint16_t code = 0x20;
  std::uint8_t attribute = kWhiteAttribute;
  CellKind kind = CellKind::Unknown;

  bool operator==(const Cell&) const = default;
};

struct CursorPosition {
  int row = 1;     // 1 to rows
  int column = 1;  // 1 to 81; 81: column 80 was filled and the break is pending

  bool operator==(const CursorPosition&) const = default;
};

// Told of every change as it happens, so the terminal can be sent each change
// at once. Cursor moves are not reported: the cursor is read when needed.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // Cells first to last of row now hold new content (a run never starts on a
  // right half, never ends on a left half).
  virtual void cellsChanged(int row, int first, int last) = 0;
  // Rows 2 to rows - 1 moved up one row; row rows - 1 is blank.
  virtual void scrolled() = 0;
  // Rows 1 to rows - 1 are blank (control code 0Ch).
  virtual void cleared() = 0;
  // Control code 07h in a text.
  virtual void beeped() = 0;
};

class Screen {
 public:
  // Rows below 2 are taken as 2, so that the scroll area is never empty.
  explicit Screen(int rows = 25);

  // All cells unknown again and the cursor placed (the column clamped to 1 to
  // 81, the row to 1 to rows); the colour stays. Used at take-over and retake.
  void forget(CursorPosition cursor);
  void setObserver(ScreenObserver* observer) { observer_ = observer; }

  // False, with the colour unchanged, for a code outside 0 to 31.
  [[nodiscard]] bool setColour(int code);
  std::uint8_t attribute() const { return attribute_; }

  // One print operation: a pending wrap becomes a line end first (also for an
  // empty text), the bytes go through the character writer, a lead byte left
  // without its trail at the end is written as a single-byte character, and
  // lineEnd adds a line end. A text of plain single-byte characters that fits
  // the row is written in one pass; allowFastPath false writes it character
  // by character, which must give the same screen.
  void print(std::string_view text, bool lineEnd, bool allowFastPath = true);

  int rows() const { return rows_; }
  CursorPosition cursor() const { return cursor_; }
  const Cell& cell(int row, int column) const {
    return cells_[static_cast<size_t>(row - 1) * kScreenColumns + static_cast<size_t>(column - 1)];
  }

 private:
  Cell& at(int row, int column) {
    return cells_[static_cast<size_t>(row - 1) * kScreenColumns + static_cast<size_t>(column - 1)];
  }
  void writeCharacter(std::uint16_t code, int width);
  void writePlainRun(std::string_view text);
  // Blanks the other half of a double-byte character cut by a write of
  // columns first to last; returns the widened range of changed cells.
  std::pair<int, int> cutHalves(int first, int last);
  void control(unsigned char code);
  void lineEnd();
  void scroll();

  int rows_;
  std::vector<Cell> cells_;
  CursorPosition cursor_;
  std::uint8_t attribute_ = kWhiteAttribute;
  ScreenObserver* observer_ = nullptr;
};

// True for the bytes below 20h that the character writer carries out rather
// than shows: 07h, 09h, 0Ah, 0Bh, 0Ch, 0Dh and 1Ch to 1Fh.
constexpr bool isControlCode(unsigned char b) {
  return b == 0x07 || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F);
}

}  // namespace oblimaru
