/*
 * Feeds series of print operations to a RedirectedWriter and compares the bytes it appends with
 * the exact expected output. The prints of a case share one writer, whose column count carries
 * over between them, and one string, so what is compared is everything the case wrote. Each case
 * starts with a new writer at column count 0.
 */
#include "console/redirected_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oblimaru {
namespace {

struct Print {
  std::string text;
  bool line = false;
};

struct Case {
  const char* rule;
  std::vector<Print> prints;
  std::string bytes;
};

// Eighty columns are the least that make the next print begin with CR LF; 79 stay one short, so a
// following x joins the same line.
const std::string k80(80, 'z');
const std::string k79(79, 'a');

TEST(RedirectedWriter, BytesAndLineEnds) {
  const std::vector<Case> cases = {
      {"text unchanged, line end as CR LF", {{"ab", true}}, "ab\r\n"},
      {"double-byte bytes and control bytes unchanged",
       {{"\x82\xa0\x07\x1b\x0c"}},
       "\x82\xa0\x07\x1b\x0c"},
      {"each CR and LF becomes CR LF", {{"a\rb\nc\r\n"}}, "a\r\nb\r\nc\r\n\r\n"},
      {"a print after 80 columns begins with CR LF", {{k80}, {"x"}}, k80 + "\r\nx"},
      {"also an empty one", {{k80}, {"", true}}, k80 + "\r\n\r\n"},
      {"79 columns do not break", {{k79}, {"x"}}, k79 + "x"},
      {"no break inside a print", {{k80 + "xy"}}, k80 + "xy"},
      {"a line end resets the count", {{k80, true}, {"x"}}, k80 + "\r\nx"},
      {"a double-byte character counts two columns",
       {{std::string(39, 'a')}, {"\x82\xa0"}, {"x"}},
       std::string(39, 'a') + "\x82\xa0" + "x"},
      {"tabs count to the next stop",
       {{"\t\t\t\t\t\t\t\t\t"}, {"a\t"}, {"b"}},
       "\t\t\t\t\t\t\t\t\ta\t\r\nb"},  // 9 tabs: 72 columns; a: 73; tab: 80
      {"a tab from column 75 reaches 80",
       {{std::string(75, 'a') + "\t"}, {"x"}},
       std::string(75, 'a') + "\t\r\nx"},
  };
  for (const Case& c : cases) {
    RedirectedWriter writer;
    std::string out;
    for (const Print& p : c.prints) writer.print(p.text, p.line, out);
    EXPECT_EQ(out, c.bytes) << c.rule;
  }
}

}  // namespace
}  // namespace oblimaru
