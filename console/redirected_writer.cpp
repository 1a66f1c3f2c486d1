#include "console/redirected_writer.h"

namespace oblimaru {

void RedirectedWriter::print(std::string_view text, bool lineEnd, std::string& out) {
  if (columns_ >= 80) {
    out += "\r\n";
    columns_ = 0;
  }
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      columns_ = 0;
      continue;
    }
    out += c;
    columns_ = c == '\t' ? (columns_ / 8 + 1) * 8 : columns_ + 1;
  }
  if (lineEnd) {
    out += "\r\n";
    columns_ = 0;
  }
}

}  // namespace oblimaru
