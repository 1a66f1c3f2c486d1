// A small VT terminal for tests (header only, never linked into the program):
// enough of xterm's behaviour to replay what the console sends and look at
// the resulting cells, colours, cursor, modes and scroll region.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace oblimaru::test {

// Bytes enter through feed and pass one at a time through a state machine (Ground, Escape, Csi)
// that prints into cells_, moves the cursor or changes modes. Its state lives in members, so a
// sequence or a UTF-8 character may be split between two calls of feed. Rows and columns count
// from 1 everywhere; only the index into cells_ counts from 0.
class TestTerminal {
 public:
  struct Cell {
    char32_t ch = U' ';
    int foreground = 39;  // 30 to 37, 39 the default
    bool reverse = false;
    bool blink = false;
    bool wideTail = false;  // the right column of a wide character
    bool operator==(const Cell&) const = default;
  };

  // width: the columns the terminal gives a character (its wcwidth).
  TestTerminal(int columns, int rows, std::function<int(char32_t)> width)
      : columns_(columns),
        rows_(rows),
        width_(std::move(width)),
        cells_(static_cast<size_t>(columns * rows)),
        bottom_(rows) {}

  // Fills every cell with ch (content the program never saw).
  void fill(char32_t ch) {
    for (Cell& c : cells_) c = Cell{ch};
  }
  void placeCursor(int row, int column) {
    row_ = row;
    column_ = std::min(column, columns_);
    // A column past the width stands for a full row: column 81 of 80 puts the cursor on 80 with
    // the wrap pending.
    pendingWrap_ = column > columns_;
  }
  // The tty's output post-processing: LF also returns the carriage.
  void setNewlineReturns(bool on) { newlineReturns_ = on; }

  void feed(std::string_view bytes) {
    for (char c : bytes) feedByte(static_cast<unsigned char>(c));
  }

  const Cell& cell(int row, int column) const {
    // Row by row storage: row 2, column 3 of 80 columns is index 1 * 80 + 2 = 82. The caller keeps
    // both within the grid.
    return cells_[static_cast<size_t>((row - 1) * columns_ + column - 1)];
  }
  // The row as UTF-8 text, wide characters once, trailing blanks removed.
  std::string rowText(int row) const {
    std::string s;
    for (int c = 1; c <= columns_; ++c) {
      if (!cell(row, c).wideTail) appendUtf8(s, cell(row, c).ch);
    }
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is empty.
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  int row() const { return row_; }
  int column() const { return column_; }
  bool pendingWrap() const { return pendingWrap_; }
  bool autowrap() const { return autowrap_; }
  bool cursorVisible() const { return cursorVisible_; }
  int regionTop() const { return top_; }
  int regionBottom() const { return bottom_; }
  int bells() const { return bells_; }
  int cursorQueries() const { return queries_; }
  // Characters that were sent to a column beyond the terminal's width.
  const std::vector<std::string>& beyondWidth() const { return beyondWidth_; }
  // The rightmost column any character was drawn in since the start or the
  // last forgetWidest.
  int widestColumn() const { return widest_; }
  void forgetWidest() { widest_ = 0; }

 private:
  static void appendUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  Cell& at(int row, int column) {
    return cells_[static_cast<size_t>((row - 1) * columns_ + column - 1)];
  }

  void feedByte(unsigned char b) {
    if (state_ == State::Escape) return escapeByte(b);
    if (state_ == State::Csi) return csiByte(b);
    if (utf8Left_ > 0) {
      if ((b & 0xC0) == 0x80) {
        // Each continuation byte adds six bits: E3 81 82 goes 0x3, 0xC1, 0x3042, and is printed
        // once utf8Left_ reaches 0.
        utf8_ = utf8_ << 6 | (b & 0x3F);
        if (--utf8Left_ == 0) print(utf8_);
        return;
      }
      // The character was cut short. A replacement is printed for it, and the byte that cut it is
      // then handled below as a fresh one.
      utf8Left_ = 0;
      print(U'\uFFFD');
    }
    if (b >= 0xF0) {
      utf8_ = b & 0x07, utf8Left_ = 3;
    } else if (b >= 0xE0) {
      utf8_ = b & 0x0F, utf8Left_ = 2;
    } else if (b >= 0xC0) {
      utf8_ = b & 0x1F, utf8Left_ = 1;
    } else if (b >= 0x80) {
      print(U'\uFFFD');
    } else if (b == 0x1B) {
      state_ = State::Escape;
    } else if (b == '\r') {
      column_ = 1, pendingWrap_ = false;
    } else if (b == '\n') {
      lineFeed();
      if (newlineReturns_) column_ = 1;
    } else if (b == '\a') {
      ++bells_;
    } else if (b == '\b') {
      column_ = std::max(1, column_ - 1), pendingWrap_ = false;
    } else if (b == '\t') {
      // Tab stops are at columns 9, 17, 25 and so on: from column 8, 7 / 8 * 8 + 9 gives 9, and
      // from column 9 it gives 17. The last column is the limit.
      column_ = std::min(columns_, (column_ - 1) / 8 * 8 + 9);
    } else if (b >= 0x20 && b != 0x7F) {
      print(b);
    }
  }

  void lineFeed() {
    pendingWrap_ = false;
    // Only the region's bottom row scrolls. Below the region the cursor moves down as far as the
    // last row and then stays there.
    if (row_ == bottom_) {
      scrollUp();
    } else if (row_ < rows_) {
      ++row_;
    }
  }

  void scrollUp() {
    // Going from the top down reads each row before it is overwritten. Rows outside the region
    // keep their content.
    for (int r = top_; r < bottom_; ++r) {
      for (int c = 1; c <= columns_; ++c) at(r, c) = at(r + 1, c);
    }
    for (int c = 1; c <= columns_; ++c) at(bottom_, c) = blank();
  }

  // Erased and scrolled-in cells take the default colours, not the current SGR state.
  Cell blank() const { return Cell{U' ', 39, false, false, false}; }

  void print(char32_t ch) {
    // A width of 0 or less counts as 1, so such a character still takes a cell of its own.
    int w = std::max(1, width_(ch));
    // The wrap put off when the last column was filled happens now, before the next character. If
    // autowrap was turned off meanwhile, that character overwrites the last column instead.
    if (pendingWrap_ && autowrap_) {
      column_ = 1;
      lineFeed();
    }
    pendingWrap_ = false;
    if (column_ + w - 1 > columns_) {
      // Noted as "row:column" of the intended start, before any wrap: a wide character at column
      // 80 of 80 would need column 81. With autowrap it goes to the next line, without it the
      // character is dropped.
      beyondWidth_.push_back(std::to_string(row_) + ":" + std::to_string(column_));
      if (autowrap_) {
        column_ = 1;
        lineFeed();
      } else {
        return;
      }
    }
    widest_ = std::max(widest_, column_ + w - 1);
    clearHalves(column_, column_ + w - 1);
    Cell cell{ch, foreground_, reverse_, blink_, false};
    at(row_, column_) = cell;
    if (w == 2) {
      // The tail repeats the character and its colours; only the flag tells the two columns apart.
      cell.wideTail = true;
      at(row_, column_ + 1) = cell;
    }
    column_ += w;
    // The cursor never rests outside the grid: after printing in column 80 of 80 it stays on 80,
    // and with autowrap on the wrap is left pending.
    if (column_ > columns_) {
      column_ = columns_;
      pendingWrap_ = autowrap_;
    }
  }

  // Keeps half a wide character from surviving an overwrite. Writing on a tail blanks the lead to
  // its left; writing on a lead blanks the tail to its right. It must run before the new cells are
  // stored, while the old flags are still there.
  void clearHalves(int first, int last) {
    if (at(row_, first).wideTail && first > 1) at(row_, first - 1) = blank();
    if (last < columns_ && at(row_, last + 1).wideTail) at(row_, last + 1) = blank();
  }

  void escapeByte(unsigned char b) {
    // One byte ends the escape unless it is '[', so other two-byte sequences are swallowed without
    // effect.
    state_ = State::Ground;
    if (b == '[') {
      state_ = State::Csi;
      params_.clear();
      private_ = false;
    } else if (b == '7') {
      savedRow_ = row_, savedColumn_ = column_;
    } else if (b == '8') {
      row_ = savedRow_, column_ = savedColumn_, pendingWrap_ = false;
    }
  }

  // An absent or zero parameter means the fallback, so ESC[H goes to 1,1. Erase modes read
  // numbers_[0] directly, since 0 is a mode of its own there.
  int param(size_t i, int fallback) const {
    if (i >= numbers_.size() || numbers_[i] == 0) return fallback;
    return numbers_[i];
  }

  void csiByte(unsigned char b) {
    if (b == '?') {
      private_ = true;
      return;
    }
    if ((b >= '0' && b <= '9') || b == ';') {
      params_ += static_cast<char>(b);
      return;
    }
    state_ = State::Ground;
    numbers_.clear();
    // There is at least one number even without parameters, so numbers_[0] exists: "12;1" gives 12
    // and 1, ";5" gives 0 and 5.
    numbers_.push_back(0);
    for (char c : params_) {
      if (c == ';') {
        numbers_.push_back(0);
      } else {
        numbers_.back() = numbers_.back() * 10 + (c - '0');
      }
    }
    // Cursor movements cancel a pending wrap. Sequences that leave the cursor alone, such as
    // colours and modes, put the old value back, or text after a colour change at the right edge
    // would not wrap.
    const bool wasPending = pendingWrap_;
    pendingWrap_ = false;
    switch (b) {
      case 'H':
      case 'f':
        row_ = std::clamp(param(0, 1), 1, rows_);
        column_ = std::clamp(param(1, 1), 1, columns_);
        break;
      case 'G':
        column_ = std::clamp(param(0, 1), 1, columns_);
        break;
      case 'A':
        // The region's top stops the cursor only if it starts at or below it. With the top at 5,
        // ten up from row 7 ends on 5, but from row 3 on 1.
        row_ = std::max(top_ <= row_ ? top_ : 1, row_ - param(0, 1));
        break;
      case 'B':
        // The mirror of 'A': a cursor starting below the region is stopped by the last row
        // instead.
        row_ = std::min(row_ <= bottom_ ? bottom_ : rows_, row_ + param(0, 1));
        break;
      case 'C':
        column_ = std::min(columns_, column_ + param(0, 1));
        break;
      case 'D':
        column_ = std::max(1, column_ - param(0, 1));
        break;
      case 'K': {
        int mode = numbers_[0];
        // Mode 0 erases from the cursor to the end of the row, mode 1 from the start through the
        // cursor, and 2 the whole row.
        int from = mode == 0 ? column_ : 1, to = mode == 1 ? column_ : columns_;
        for (int c = from; c <= to; ++c) at(row_, c) = blank();
        pendingWrap_ = wasPending && mode == 1;
        break;
      }
      case 'J': {
        int mode = numbers_[0];
        for (int r = 1; r <= rows_; ++r) {
          for (int c = 1; c <= columns_; ++c) {
            bool after = r > row_ || (r == row_ && c >= column_);
            if (mode == 2 || (mode == 0 && after) || (mode == 1 && !after)) at(r, c) = blank();
          }
        }
        break;
      }
      case 'r': {
        int top = param(0, 1), bottom = param(1, rows_);
        // An invalid region leaves the old one in force, yet the cursor goes home either way.
        // Without parameters the region becomes the full screen.
        if (top < bottom && bottom <= rows_) top_ = top, bottom_ = bottom;
        row_ = 1, column_ = 1;
        break;
      }
      case 'm':
        pendingWrap_ = wasPending;
        // Applied in order, so "0;31" resets first and then sets the colour; ESC[m holds the
        // single number 0 and resets.
        for (int n : numbers_) sgr(n);
        break;
      case 'h':
      case 'l':
        pendingWrap_ = wasPending;
        if (private_ && numbers_[0] == 25) cursorVisible_ = b == 'h';
        if (private_ && numbers_[0] == 7) autowrap_ = b == 'h';
        break;
      case 'n':
        pendingWrap_ = wasPending;
        // The query is only counted; a test that wants an answer has to supply it itself.
        if (numbers_[0] == 6) ++queries_;
        break;
      default:
        pendingWrap_ = wasPending;
        break;
    }
  }

  void sgr(int n) {
    if (n == 0) foreground_ = 39, reverse_ = false, blink_ = false;
    if (n >= 30 && n <= 37) foreground_ = n;
    if (n == 39) foreground_ = 39;
    if (n == 7) reverse_ = true;
    if (n == 27) reverse_ = false;
    if (n == 5) blink_ = true;
    if (n == 25) blink_ = false;
  }

  enum class State { Ground, Escape, Csi };

  int columns_, rows_;
  std::function<int(char32_t)> width_;
  std::vector<Cell> cells_;
  int row_ = 1, column_ = 1;
  bool pendingWrap_ = false;
  bool autowrap_ = true;
  bool cursorVisible_ = true;
  bool newlineReturns_ = false;
  // The scroll region, both rows included.
  int top_ = 1, bottom_;
  int savedRow_ = 1, savedColumn_ = 1;
  int foreground_ = 39;
  bool reverse_ = false, blink_ = false;
  int bells_ = 0, queries_ = 0;
  State state_ = State::Ground;
  std::string params_;
  bool private_ = false;
  std::vector<int> numbers_;
  char32_t utf8_ = 0;
  int utf8Left_ = 0;
  std::vector<std::string> beyondWidth_;
  int widest_ = 0;
};

}  // namespace oblimaru::test
