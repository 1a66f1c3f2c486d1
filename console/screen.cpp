#include "console/screen.h"

#include <algorithm>
#include <array>

#include "text/bytes.h"

namespace oblimaru {

namespace {

// Colour codes 0 to 31 in code order: eight colours, then reversed, blinking,
// reversed and blinking.
constexpr std::array<std::uint8_t, 32> kColourAttributes = {
    0x01, 0x21, 0x81, 0xA1, 0x41, 0x61, 0xC1, 0xE1,  // normal
    0x05, 0x25, 0x85, 0xA5, 0x45, 0x65, 0xC5, 0xE5,  // reversed
    0x03, 0x23, 0x83, 0xA3, 0x43, 0x63, 0xC3, 0xE3,  // blinking
    0x07, 0x27, 0x87, 0xA7, 0x47, 0x67, 0xC7, 0xE7,  // reversed and blinking
};

constexpr Cell kBlank{0x20, kWhiteAttribute, CellKind::Single};

// Tab stops: columns 9, 17, ..., 73 and 81.
constexpr bool atTabStop(int column) { return column > 1 && (column - 1) % 8 == 0; }

// Single-byte characters from 20h upward: what the one-pass write takes.
bool isPlainText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && !isLeadByte(b);
  });
}

}  // namespace

std::optional<std::uint8_t> attributeOfColour(int code) {
  if (code < 0 || code > 31) return std::nullopt;
  return kColourAttributes[static_cast<size_t>(code)];
}

Screen::Screen(int rows)
    : rows_(std::max(rows, 2)), cells_(static_cast<size_t>(rows_ * kScreenColumns)) {}

void Screen::forget(CursorPosition cursor) {
  std::fill(cells_.begin(), cells_.end(), Cell{});
  cursor_.row = std::clamp(cursor.row, 1, rows_);
  cursor_.column = std::clamp(cursor.column, 1, kScreenColumns + 1);
}

bool Screen::setColour(int code) {
  auto attribute = attributeOfColour(code);
  if (!attribute) return false;
  attribute_ = *attribute;
  return true;
}

void Screen::print(std::string_view text, bool lineEndAfter, bool allowFastPath) {
  if (cursor_.column > kScreenColumns) lineEnd();
  if (allowFastPath && isPlainText(text) &&
      cursor_.column + static_cast<int>(text.size()) - 1 <= kScreenColumns) {
    writePlainRun(text);
  } else {
    int lead = -1;  // a lead byte that waits for its trail
    for (char c : text) {
      auto b = static_cast<unsigned char>(c);
      if (lead >= 0) {
        // Whatever follows a lead byte is its trail, control codes included.
        writeCharacter(static_cast<std::uint16_t>(lead << 8 | b), 2);
        lead = -1;
      } else if (isLeadByte(b)) {
        lead = b;
      } else if (isControlCode(b)) {
        control(b);
      } else {
        writeCharacter(b, 1);
      }
    }
    if (lead >= 0) writeCharacter(static_cast<std::uint16_t>(lead), 1);
  }
  if (lineEndAfter) lineEnd();
}

std::pair<int, int> Screen::cutHalves(int first, int last) {
  const int row = cursor_.row;
  const Cell space{0x20, attribute_, CellKind::Single};
  if (at(row, first).kind == CellKind::Right && first > 1) {
    at(row, --first) = space;
  }
  if (at(row, last).kind == CellKind::Left && last < kScreenColumns) {
    at(row, ++last) = space;
  }
  return {first, last};
}

void Screen::writeCharacter(std::uint16_t code, int width) {
  // A character never straddles the margin: at column 80 a double-byte one
  // goes to the next row and column 80 keeps what it held.
  if (cursor_.column + width - 1 > kScreenColumns) lineEnd();
  const int row = cursor_.row;
  const int first = cursor_.column;
  const int last = first + width - 1;
  auto [changedFirst, changedLast] = cutHalves(first, last);
  if (width == 1) {
    at(row, first) = Cell{code, attribute_, CellKind::Single};
  } else {
    at(row, first) = Cell{code, attribute_, CellKind::Left};
    at(row, last) = Cell{code, attribute_, CellKind::Right};
  }
  cursor_.column += width;
  if (observer_ != nullptr) observer_->cellsChanged(row, changedFirst, changedLast);
}

void Screen::writePlainRun(std::string_view text) {
  if (text.empty()) return;
  const int row = cursor_.row;
  const int first = cursor_.column;
  const int last = first + static_cast<int>(text.size()) - 1;
  auto [changedFirst, changedLast] = cutHalves(first, last);
  for (int i = 0; i < static_cast<int>(text.size()); ++i) {
    at(row, first + i) = Cell{static_cast<unsigned char>(text[static_cast<size_t>(i)]), attribute_,
                              CellKind::Single};
  }
  cursor_.column = last + 1;
  if (observer_ != nullptr) observer_->cellsChanged(row, changedFirst, changedLast);
}

void Screen::control(unsigned char code) {
  const int scrollBottom = rows_ - 1;
  const bool inScrollArea = cursor_.row <= scrollBottom;
  switch (code) {
    case 0x07:
      if (observer_ != nullptr) observer_->beeped();
      break;
    case 0x09:
      do {
        writeCharacter(0x20, 1);
      } while (!atTabStop(cursor_.column));
      break;
    case 0x0A:
    case 0x0D:
      lineEnd();
      break;
    case 0x0B:
      cursor_ = {1, 1};
      break;
    case 0x0C:
      std::fill(cells_.begin(), cells_.begin() + std::ptrdiff_t{scrollBottom} * kScreenColumns,
                kBlank);
      cursor_ = {1, 1};
      if (observer_ != nullptr) observer_->cleared();
      break;
    case 0x1C:  // right
      if (cursor_.column < kScreenColumns) {
        ++cursor_.column;
      } else if (cursor_.row < scrollBottom) {
        cursor_ = {cursor_.row + 1, 1};
      }
      break;
    case 0x1D:  // left
      if (cursor_.column > 1) {
        --cursor_.column;
      } else if (cursor_.row > 1 && inScrollArea) {
        cursor_ = {cursor_.row - 1, kScreenColumns};
      }
      break;
    case 0x1E:  // up
      if (cursor_.row > 1 && inScrollArea) --cursor_.row;
      break;
    case 0x1F:  // down
      if (cursor_.row < scrollBottom) ++cursor_.row;
      break;
    default:
      break;
  }
}

void Screen::lineEnd() {
  cursor_.column = 1;
  // The last row lies outside the scroll area: a line end there goes on as
  // if from row rows - 1, so it scrolls and the last row keeps its text.
  if (cursor_.row >= rows_ - 1) {
    cursor_.row = rows_ - 1;
    scroll();
  } else {
    ++cursor_.row;
  }
}

void Screen::scroll() {
  const auto bottom = cells_.begin() + std::ptrdiff_t{rows_ - 1} * kScreenColumns;
  std::copy(cells_.begin() + kScreenColumns, bottom, cells_.begin());
  std::fill(bottom - kScreenColumns, bottom, kBlank);
  if (observer_ != nullptr) observer_->scrolled();
}

}  // namespace oblimaru
