#include "console/redirected_writer.h"

namespace oblimaru {

void RedirectedWriter::print(std::string_view text, bool lineEnd, std::string& out) {
  if (columns_ >= 80) {
    out += "\r\n";
    columns_ = 0;
  }
  out.reserve(out.size() + text.size() + 2);
  // Runs of bytes other than CR and LF go out whole; only a tab counts other
  // than one column.
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out.append(text, runStart, i - runStart);
      out += "\r\n";
      columns_ = 0;
      runStart = i + 1;
      continue;
    }
    columns_ = c == '\t' ? (columns_ / 8 + 1) * 8 : columns_ + 1;
  }
  out.append(text, runStart, text.size() - runStart);
  if (lineEnd) {
    out += "\r\n";
    columns_ = 0;
  }
}

}  // namespace oblimaru
