// The decoding as a property over every environment file the project keeps
// (the examples, the fuzz seeds of the file targets, the checker's fixtures):
// a file that is accepted comes back byte for byte, and an edit of one line
// changes that line's bytes and nothing else; a file that is refused is
// refused at the first place that cannot come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "edit/codec.h"
#include "tests/support/offset_of.h"

namespace oblimaru::edit {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> keptFiles() {
  const fs::path source = OBLIMARU_SOURCE_DIR;
  std::vector<fs::path> files;
  for (const char* dir : {"examples", "fuzz/corpus/field_reader", "fuzz/corpus/round_trip",
                          "fuzz/corpus/environment_file", "fuzz/corpus/edit", "check/fixtures"}) {
    if (!fs::is_directory(source / dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(source / dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  return files;
}

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The byte ranges of the file's lines, each without its CR LF, as a reader of
// the accepted form sees them (every line end there is CR LF).
std::vector<std::pair<std::size_t, std::size_t>> lineRanges(std::string_view bytes) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) {
      std::size_t last = bytes.size();
      if (last > start && bytes[last - 1] == '\x1A') --last;
      if (last > start) lines.emplace_back(start, last);
      return lines;
    }
    lines.emplace_back(start, end);
    start = end + 2;
  }
}

// The text with line n (from 0) replaced.
std::string withLine(std::string_view text, std::size_t n, std::string_view line) {
  std::size_t start = 0;
  for (std::size_t k = 0; k < n; ++k) start = text.find('\n', start) + 1;
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  return std::string(text.substr(0, start)) + std::string(line) + std::string(text.substr(end));
}

TEST(EditRoundTripTest, EveryKeptFileComesBackOrIsRefusedWhereItWouldChange) {
  Cp932Codec utf8("UTF-8");
  EditCodec codec(utf8);
  const auto files = keptFiles();
  ASSERT_GT(files.size(), 100u) << "the fuzz seeds were not found under " << OBLIMARU_SOURCE_DIR;
  // "05,月,*,echo 変更" as the editor writes it and as the file holds it.
  const std::string newLine = "05,\xE6\x9C\x88,*,echo \xE5\xA4\x89\xE6\x9B\xB4";
  const std::string newLineSjis = "05,\x8C\x8E,*,echo \x95\xCF\x8D\x58";
  int accepted = 0, refused = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string bytes = bytesOf(file);
    auto decoding = codec.decode(bytes);
    if (const auto* refusal = std::get_if<Refusal>(&decoding)) {
      ++refused;
      // Everything before the place is accepted; the place itself, with the
      // byte after it, is refused there again.
      const std::size_t offset = test::offsetOf(bytes, refusal->at);
      ASSERT_LT(offset, bytes.size()) << toString(refusal->at);
      EXPECT_TRUE(std::holds_alternative<DecodedFile>(codec.decode(bytes.substr(0, offset))))
          << "refused at " << toString(refusal->at) << " but an earlier place fails";
      auto cut = codec.decode(bytes.substr(0, offset + 2));
      const auto* again = std::get_if<Refusal>(&cut);
      ASSERT_NE(again, nullptr) << "refused at " << toString(refusal->at)
                                << ": nothing wrong there";
      EXPECT_EQ(again->at, refusal->at);
      continue;
    }
    ++accepted;
    const DecodedFile& decoded = std::get<DecodedFile>(decoding);
    EXPECT_EQ(std::get<Bytes>(codec.encode(decoded.text, decoded.shape)), bytes);
    const auto lines = lineRanges(bytes);
    for (std::size_t n = 0; n < lines.size() && n < 40; ++n) {
      SCOPED_TRACE("line " + std::to_string(n + 1));
      auto encoded = codec.encode(withLine(decoded.text, n, newLine), decoded.shape);
      ASSERT_TRUE(std::holds_alternative<Bytes>(encoded));
      const std::string expected =
          bytes.substr(0, lines[n].first) + newLineSjis + bytes.substr(lines[n].second);
      EXPECT_EQ(std::get<Bytes>(encoded), expected);
    }
  }
  // Both halves of the property were exercised.
  EXPECT_GT(accepted, 20);
  EXPECT_GT(refused, 20);
  std::cout << accepted << " files accepted, " << refused << " refused\n";
}

}  // namespace
}  // namespace oblimaru::edit
