// The console's output when standard output is not a terminal: the text's
// bytes as they are, line ends as CR LF, and the count of columns on the
// current output line that starts a new line after 80 columns.
#pragma once

#include <string>
#include <string_view>

namespace oblimaru {

class RedirectedWriter {
 public:
  // Appends one print operation to out. A print that starts after 80 or more
  // columns begins with CR LF; each 0Dh, each 0Ah and the line end of
  // printLine are written as CR LF; a tab counts up to the next column 9, 17,
  // ...; every other byte, a double-byte character's two included, goes out
  // unchanged and counts one column.
  void print(std::string_view text, bool lineEnd, std::string& out);
  int columns() const { return columns_; }

 private:
  int columns_ = 0;
};

}  // namespace oblimaru
