// Positions for people: a file offset as the line and column an editor shows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace oblimaru::check {

struct Position {
  int line = 1;    // from 1
  int column = 1;  // from 1, in bytes from the start of the line
  bool operator==(const Position&) const = default;
};

// For test messages: "LINE:COLUMN".
template <typename Stream>
Stream& operator<<(Stream& out, const Position& p) {
  return out << p.line << ':' << p.column;
}

// The starts of the file's lines as an editor counts them: a line ends at an
// LF (a CR before it belongs to the line end), and at a CR only in a file
// that holds no LF at all (an old Macintosh file). This is the editor's view,
// not the reader's (for which an LF alone ends nothing and CR CR LF is two
// line ends): a finding must point where the user looks, whatever the reader
// made of the bytes there.
class LineMap {
 public:
  explicit LineMap(std::string_view bytes);
  Position at(std::uint64_t offset) const;
  // The offset where a line begins; lines past the last give the file's end.
  std::uint64_t lineStart(int line) const;

 private:
  std::vector<std::uint64_t> starts_;
  std::uint64_t size_;
};

}  // namespace oblimaru::check
