#include "console/vt_mirror.h"

#include <algorithm>

#include "text/bytes.h"

namespace oblimaru {

namespace {

constexpr bool isPrintableAscii(std::uint16_t code) { return code >= 0x20 && code <= 0x7E; }

// "ESC[{row};{column}H", the column left out when it is 1.
std::string cursorTo(int row, int column) {
  std::string s = "\x1b[" + std::to_string(row);
  if (column != 1) s += ";" + std::to_string(column);
  return s + "H";
}

std::string toColumn(int column) { return "\x1b[" + std::to_string(column) + "G"; }

}  // namespace

std::string sgrOfAttribute(std::uint8_t attribute) {
  // Attribute bits: 20h blue, 40h red, 80h green, 04h reverse, 02h blink.
  const int ansi = 30 + ((attribute & 0x40) ? 1 : 0) + ((attribute & 0x80) ? 2 : 0) +
                   ((attribute & 0x20) ? 4 : 0);
  std::string s = "\x1b[0";
  if (ansi != 37) s += ";" + std::to_string(ansi);
  if (attribute & 0x04) s += ";7";
  if (attribute & 0x02) s += ";5";
  return s + "m";
}

std::string VtMirror::start(bool scrollFirst) {
  const int rows = screen_.rows();
  const CursorPosition cursor = screen_.cursor();
  // The whole screen goes up from its last row, with the full region (the
  // run's own region is still set when it was never handed back).
  std::string s = scrollFirst ? "\x1b[r" + cursorTo(rows, 1) + "\n" : "";
  s += "\x1b[1;" + std::to_string(rows - 1) + "r";
  s += cursorTo(cursor.row, std::min(cursor.column, kScreenColumns));
  termRow_ = cursor.row;
  // A reply of column 81 is a pending wrap, which the positioning undid.
  termColumn_ = cursor.column <= std::min(width_, kScreenColumns) ? cursor.column : 0;
  termAttribute_ = -1;
  out_.clear();
  return s;
}

void VtMirror::moveTo(int row, int column) {
  if (termRow_ == row && termColumn_ == column) return;
  if (termRow_ == row) {
    out_ += column == 1 ? std::string("\r") : toColumn(column);
  } else if (termRow_ != 0 && row == termRow_ + 1 && column == 1 && termRow_ < screen_.rows() - 1) {
    // Above the bottom of the scroll region a LF only moves down.
    out_ += newlineReturns_ ? "\n" : "\r\n";
  } else {
    out_ += cursorTo(row, column);
  }
  termRow_ = row;
  termColumn_ = column;
}

void VtMirror::setAttribute(std::uint8_t attribute) {
  if (termAttribute_ == attribute) return;
  out_ += sgrOfAttribute(attribute);
  termAttribute_ = attribute;
}

void VtMirror::defaultBackground() {
  // Scrolling and erasing fill with the current background; every SGR sent
  // here keeps the default one, so only an unknown state needs a reset.
  if (termAttribute_ >= 0) return;
  out_ += "\x1b[0m";
  termAttribute_ = kWhiteAttribute;
}

void VtMirror::advance(int columns) {
  termColumn_ += columns;
  // With autowrap off the cursor stays on the last column.
  if (termColumn_ > std::min(width_, kScreenColumns)) termColumn_ = 0;
}

std::string VtMirror::singleText(const Cell& cell) {
  if (isPrintableAscii(cell.code)) return std::string(1, static_cast<char>(cell.code));
  return glyphs_.singleByte(static_cast<unsigned char>(cell.code)).text;
}

void VtMirror::sendSingle(int row, int column, const Cell& cell) {
  if (column > width_) return;
  moveTo(row, column);
  setAttribute(cell.attribute);
  out_ += singleText(cell);
  advance(1);
}

void VtMirror::sendDouble(int row, int column, const Cell& cell) {
  const int visible = std::clamp(width_ - column + 1, 0, 2);
  if (visible == 0) return;
  Glyph glyph = glyphs_.doubleByte(cell.code);
  moveTo(row, column);
  setAttribute(cell.attribute);
  if (glyph.columns == 2) {
    // A wide character cut by the terminal's edge shows its visible half blank.
    out_ += visible == 2 ? glyph.text : std::string(" ");
    advance(visible);
  } else {
    // Drawn one column wide, it still owns two cells: blank both, then draw
    // it on the first. Where the cursor ends depends on how wide the terminal
    // really draws it, so the next output positions afresh.
    out_.append(static_cast<size_t>(visible), ' ');
    out_ += toColumn(column);
    out_ += glyph.text;
    termColumn_ = 0;
  }
}

void VtMirror::cellsChanged(int row, int first, int last) {
  int column = first;
  if (column > 1 && screen_.cell(row, column).kind == CellKind::Right) --column;
  while (column <= last) {
    const Cell& cell = screen_.cell(row, column);
    if (cell.kind == CellKind::Left && column < kScreenColumns) {
      sendDouble(row, column, cell);
      column += 2;
    } else {
      sendSingle(row, column, cell);
      column += 1;
    }
  }
}

void VtMirror::scrolled() {
  const int bottom = screen_.rows() - 1;
  defaultBackground();
  if (termRow_ == bottom) {
    out_ += (termColumn_ == 1 || newlineReturns_) ? "\n" : "\r\n";
  } else {
    // From the last row (below the region) a LF would do nothing.
    out_ += cursorTo(bottom, 1) + "\n";
  }
  termRow_ = bottom;
  termColumn_ = 1;
}

void VtMirror::cleared() {
  defaultBackground();
  for (int row = 1; row < screen_.rows(); ++row) out_ += cursorTo(row, 1) + "\x1b[2K";
  termRow_ = screen_.rows() - 1;
  termColumn_ = 1;
}

std::string VtMirror::handBackBytes() {
  const int rows = screen_.rows();
  const CursorPosition cursor = screen_.cursor();
  std::string s;
  s += "\x1b[r\x1b[?7h";
  if (cursor.column <= kScreenColumns) {
    s += cursorTo(cursor.row, cursor.column);
  } else {
    // The break is pending: write the last shown column again with autowrap
    // on, so the terminal's next output breaks the line as the model would.
    const int column = std::min(width_, kScreenColumns);
    const std::string at = cursorTo(cursor.row, column);
    const Cell cell = screen_.cell(cursor.row, column);
    const std::string sgr = sgrOfAttribute(cell.attribute);
    switch (cell.kind) {
      case CellKind::Unknown:
        // Nothing known to write again: go to where the break leads.
        s += cursor.row < rows ? cursorTo(cursor.row + 1, 1) : cursorTo(rows, 1) + "\n";
        break;
      case CellKind::Single:
        s += at + sgr + singleText(cell);
        break;
      case CellKind::Left: {
        // Cut by the terminal's edge: a wide character was shown as a blank.
        Glyph glyph = glyphs_.doubleByte(cell.code);
        s += at + sgr + (glyph.columns == 2 ? std::string(" ") : glyph.text);
        break;
      }
      case CellKind::Right: {
        Glyph glyph = glyphs_.doubleByte(cell.code);
        if (glyph.columns == 2) {
          s += cursorTo(cursor.row, column - 1) + sgr + glyph.text;
        } else {
          s += at + sgr + " ";  // a narrow one is drawn in the left cell
        }
        break;
      }
    }
  }
  s += "\x1b[0m\x1b[?25h";
  return s;
}

std::string convertLineOutput(std::string_view bytes, GlyphSource& glyphs) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (isPrintableAscii(b) || b == 0x07 || b == 0x09 || b == 0x0A || b == 0x0D) {
      out += static_cast<char>(b);
      continue;
    }
    if (isLeadByte(b) && i + 1 < bytes.size()) {
      auto trail = static_cast<unsigned char>(bytes[i + 1]);
      // Only a real trail byte pairs here, so a CR LF after a lone lead byte
      // still ends the line.
      if (trail >= 0x40 && trail <= 0xFC && trail != 0x7F) {
        out += glyphs.doubleByte(static_cast<std::uint16_t>(b << 8 | trail)).text;
        ++i;
        continue;
      }
    }
    out += glyphs.singleByte(b).text;
  }
  return out;
}

}  // namespace oblimaru
