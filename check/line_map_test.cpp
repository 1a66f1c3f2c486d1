/*
 * Runs offset lookups over a table of short strings with different line ends.
 */
#include "check/line_map.h"

#include <gtest/gtest.h>

namespace oblimaru::check {
namespace {

TEST(CheckLineMap, LinesAsAnEditorShowsThem) {
  struct Case {
    std::string_view bytes;
    std::uint64_t offset;
    Position at;
    const char* why;
  } cases[] = {
      {"ab\r\ncd", 4, {2, 1}, "CR LF ends a line"},
      {"ab\r\ncd", 3, {1, 4}, "the LF belongs to line 1"},
      {"ab\ncd\n", 5, {2, 3}, "LF alone ends a line"},
      {"ab\r\r\ncd", 5, {2, 1}, "CR CR LF is one line end for an editor"},
      {"ab\rcd\r", 3, {2, 1}, "CR alone in a file without LF"},
      {"ab\rcd\n", 3, {1, 4}, "a CR in a file with LFs ends nothing"},
      {"ab", 99, {1, 3}, "past the end: the end"},
      {"", 0, {1, 1}, "an empty file"},
  };
  // Each case needs its own map, as the whole string decides what ends a line: offset 3 is 2:1 in
  // "ab\rcd\r" but 1:4 in "ab\rcd\n".
  for (const Case& c : cases) EXPECT_EQ(LineMap(c.bytes).at(c.offset), c.at) << c.why;
}

}  // namespace
}  // namespace oblimaru::check
