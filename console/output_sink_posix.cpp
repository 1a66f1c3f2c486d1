#include "console/output_sink_posix.h"

#include <unistd.h>

#include <algorithm>

#include "console/terminal_io_posix.h"
#include "console/terminal_ownership_posix.h"

namespace oblimaru {

void StreamSink::print(std::string_view text, bool lineEnd) {
  writeAll(STDOUT_FILENO, render(text, lineEnd));
}

std::string RedirectedSink::render(std::string_view text, bool lineEnd) {
  std::string out;
  writer_.print(text, lineEnd, out);
  // Text that is the same in every set never makes the locale be looked at
  // (the quiet run's banner).
  const bool same = std::all_of(out.begin(), out.end(), [](char c) {
    return (c >= 0x20 && c <= 0x7E) || c == '\a' || c == '\t' || c == '\r' || c == '\n';
  });
  if (same || !charset_.converts()) return out;
  return convertLineOutput(out, glyphs_);
}

std::string LineSink::render(std::string_view text, bool lineEnd) {
  std::string raw;
  writer_.print(text, lineEnd, raw);
  std::string out = convertLineOutput(raw, glyphs_);
  // The same line ends reach the terminal when the tty adds the CR itself.
  if (newlineReturns_) {
    for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
  }
  return out;
}

void ColourLineSink::setColour(int code) {
  if (auto attribute = attributeOfColour(code)) attribute_ = *attribute;
}

bool ColourLineSink::takesBeforeTakeOver(std::string_view text) const {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return column_ - 1 + static_cast<int>(text.size()) <= kScreenColumns;
}

std::string ColourLineSink::render(std::string_view text, bool lineEnd) {
  std::string out;
  for (char c : text) {
    // The mirror never sends a cell beyond the terminal's width.
    if (column_ <= width_) {
      if (sentAttribute_ != attribute_) {
        out += sgrOfAttribute(attribute_);
        sentAttribute_ = attribute_;
      }
      out += c;
    }
    ++column_;
  }
  if (lineEnd) {
    out += endBeforeTakeOver();
    if (sentAttribute_ >= 0) sentAttribute_ = kWhiteAttribute;
    out += newlineReturns_ ? "\n" : "\r\n";
    column_ = 1;
  }
  return out;
}

std::string_view ColourLineSink::endBeforeTakeOver() const {
  return sentAttribute_ >= 0 && sentAttribute_ != kWhiteAttribute ? "\x1b[0m" : "";
}

void MirrorSink::setColour(int code) {
  colour_ = code;
  if (screen_) (void)screen_->setColour(code);
}

void MirrorSink::setWidth(int columns) {
  width_ = columns;
  if (mirror_) mirror_->setWidth(columns);
}

void MirrorSink::setNewlineReturns(bool returns) {
  newlineReturns_ = returns;
  if (mirror_) mirror_->setNewlineReturns(returns);
}

void MirrorSink::useRows(int rows) {
  if (screen_ && screen_->rows() == rows) return;
  if (screen_) screen_->setObserver(nullptr);
  // Every cell is unknown at a take-over anyway, so the model takes the rows
  // the terminal has now.
  screen_ = std::make_unique<Screen>(rows);
  (void)screen_->setColour(colour_);
  mirror_ = std::make_unique<VtMirror>(*screen_, glyphs_);
  mirror_->setWidth(width_);
  mirror_->setNewlineReturns(newlineReturns_);
}

std::string MirrorSink::start(CursorPosition cursor, bool scrollFirst) {
  screen_->setObserver(mirror_.get());
  screen_->forget(cursor);
  return mirror_->start(scrollFirst);
}

void MirrorSink::detach() {
  if (screen_) screen_->setObserver(nullptr);
}

void MirrorSink::print(std::string_view text, bool lineEnd) {
  screen_->print(text, lineEnd);
  const std::string out = mirror_->takeOutput();
  // Ready before the bytes go out: a signal that comes while they are
  // written leaves the cursor after them, never on them.
  ownership_.prepareHandBack(mirror_->handBackBytes());
  writeAll(STDOUT_FILENO, out);
}

}  // namespace oblimaru
