// The reader's observer: each field's place and each dropped byte with its
// reason, mapped to lines and columns; and a reading without an observer
// gives the same values.
#include "envfile/reading_observer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "envfile/field_reader.h"
#include "errortrap/run_error.h"

namespace oblimaru {
namespace {

struct Recorder : ReadingObserver {
  void block(std::uint64_t offset, std::string_view bytes) override { lines.add(offset, bytes); }
  void dataEnd(std::uint64_t offset) override { ctrlZ = offset; }
  void dropped(std::uint64_t offset, std::uint64_t count, DroppedByte why) override {
    for (std::uint64_t i = 0; i < count; ++i) drops.push_back({offset + i, why});
  }
  void field(const FieldSpan& span) override { fields.push_back(span); }

  struct Drop {
    std::uint64_t offset;
    DroppedByte why;
    bool operator==(const Drop&) const = default;
  };
  LineIndex lines;
  std::vector<Drop> drops;
  std::vector<FieldSpan> fields;
  std::optional<std::uint64_t> ctrlZ;
};

// Reads every field of the bytes with a recorder; the values must be those
// of a reading without one.
Recorder observe(const Bytes& bytes) {
  Recorder recorder;
  MemorySource observed(bytes);
  MemorySource plain(bytes);
  FieldReader withObserver(observed);
  FieldReader without(plain);
  withObserver.setObserver(&recorder);
  for (;;) {
    Bytes a, b;
    int errorA = 0, errorB = 0;
    try {
      a = withObserver.readField();
    } catch (const RunError& e) {
      errorA = e.number();
    }
    try {
      b = without.readField();
    } catch (const RunError& e) {
      errorB = e.number();
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(errorA, errorB);
    if (errorA != 0) break;
  }
  EXPECT_EQ(withObserver.record(), without.record());
  return recorder;
}

using D = DroppedByte;

TEST(ReadingObserver, TellsEachDroppedByteAndWhy) {
  struct Case {
    Bytes bytes;
    std::vector<Recorder::Drop> drops;
    const char* what;
  } cases[] = {
      {"  ab", {{0, D::LeadingBlank}, {1, D::LeadingBlank}}, "spaces before a field"},
      {"\t\x81\x40x \x81\x40,",
       {{0, D::LeadingBlank},
        {1, D::LeadingBlank},
        {2, D::LeadingBlank},
        {4, D::TrailingBlank},
        {5, D::TrailingBlank},
        {6, D::TrailingBlank}},
       "a tab and full-width spaces trimmed from an unquoted value"},
      {"ab\x81", {{2, D::LoneLeadByte}}, "a lone lead byte at the end"},
      {"ab\x81  ,", {{4, D::TrailingBlank}}, "a lead byte takes the blank after it as its trail"},
      {Bytes("\"a\0b\x81\"  ,", 9),
       {{2, D::Nul}, {4, D::LoneLeadByte}, {6, D::BlankAfterQuote}, {7, D::BlankAfterQuote}},
       "NUL, lone lead byte and blanks with quotes"},
      {Bytes("a\0b\n\rc\r\n", 8),
       {{1, D::Nul}, {3, D::LineFeed}, {4, D::CrAfterLineFeed}},
       "NUL, LF and the CR after it unquoted"},
      {"a\x1A  b", {}, "nothing after a Ctrl-Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(observe(c.bytes).drops, c.drops) << c.what;
  }
}

TEST(ReadingObserver, TellsEachFieldsPlaceAndEnding) {
  const Recorder r = observe("a,  \"b\" x\r\nc\r\n\"d");
  ASSERT_EQ(r.fields.size(), 5u);
  const struct {
    std::uint64_t start, end;
    FieldEnding ending;
    bool quoted;
  } expected[] = {
      {0, 2, FieldEnding::Comma, false},      // a,
      {4, 8, FieldEnding::NextByte, true},    // "b" and the blank after it
      {8, 11, FieldEnding::LineEnd, false},   // x CR LF
      {11, 14, FieldEnding::LineEnd, false},  // c CR LF
      {14, 16, FieldEnding::DataEnd, true},   // "d, open at the end
  };
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    EXPECT_EQ(r.fields[i].start, expected[i].start) << i;
    EXPECT_EQ(r.fields[i].end, expected[i].end) << i;
    EXPECT_EQ(r.fields[i].ending, expected[i].ending) << i;
    EXPECT_EQ(r.fields[i].quoted, expected[i].quoted) << i;
  }
  EXPECT_FALSE(r.ctrlZ);
  EXPECT_EQ(observe("ab\x1A").ctrlZ, 2u);
}

TEST(ReadingObserver, OffsetsMapToLinesAndColumns) {
  const Recorder r = observe("1995-03-04\r\n07\n*,a\rb\r\n\x81");
  const struct {
    std::uint64_t offset;
    TextPosition position;
  } cases[] = {
      {0, {1, 1}},  {10, {1, 11}}, {11, {1, 12}},  // the CR LF belongs to line 1
      {12, {2, 1}}, {14, {2, 3}},  {15, {3, 1}},   // an LF alone ends line 2
      {18, {3, 4}}, {19, {4, 1}},  {22, {5, 1}},   // a CR alone ends line 3
  };
  for (const auto& c : cases) EXPECT_EQ(r.lines.positionOf(c.offset), c.position) << c.offset;
  // The lone lead byte of the last field, found by its offset.
  ASSERT_FALSE(r.drops.empty());
  EXPECT_EQ(r.lines.positionOf(r.drops.back().offset), (TextPosition{5, 1}));
}

}  // namespace
}  // namespace oblimaru
