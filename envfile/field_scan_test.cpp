// The two forms of the field scan agree with the byte-by-byte rule, at every
// position of blocks that put stop bytes everywhere.
#include "envfile/field_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace oblimaru::scan {
namespace {

template <typename IsStop>
std::size_t byByte(const std::string& block, std::size_t from, IsStop isStop) {
  while (from < block.size() && !isStop(block[from])) ++from;
  return from;
}

TEST(FieldScan, EachFormFindsTheFirstStopByte) {
  std::mt19937 random(7);
  // Stop bytes, the bytes next to them, and bytes with the high bit set that
  // a faulty word test confuses with small ones.
  const std::string alphabet =
      std::string("\"\0,\r\n\x0D\x0E\x0C\t\x01\x80\x81\xAC\xFF\x22\x2C", 16) + "abc";
  for (int round = 0; round < 400; ++round) {
    std::string block(static_cast<std::size_t>(random() % 300), 'a');
    const int stops = static_cast<int>(random() % 4);
    for (char& c : block) {
      if (random() % 50 < static_cast<unsigned>(stops)) c = alphabet[random() % alphabet.size()];
    }
    for (std::size_t from = 0; from <= block.size(); from += 1 + random() % 7) {
      const char* p = block.data();
      const std::size_t to = block.size();
      const std::size_t quoted = byByte(block, from, isQuotedStop);
      const std::size_t unquoted = byByte(block, from, isUnquotedStop);
      EXPECT_EQ(ordinaryEnd(p, from, to, words::quotedMayStop, isQuotedStop), quoted);
      EXPECT_EQ(ordinaryEnd(p, from, to, words::unquotedMayStop, isUnquotedStop), unquoted);
#if OBLIMARU_GNU_VECTORS
      EXPECT_EQ(ordinaryEnd(p, from, to, vectors::quotedMayStop, isQuotedStop), quoted);
      EXPECT_EQ(ordinaryEnd(p, from, to, vectors::unquotedMayStop, isUnquotedStop), unquoted);
#endif
      EXPECT_EQ(quotedEnd(p, from, to), quoted);
      EXPECT_EQ(unquotedEnd(p, from, to), unquoted);
    }
  }
}

// The word tests themselves, byte by byte: no stop byte missed at any place
// of a word, and none seen in a word of ordinary bytes.
TEST(FieldScan, TheWordTestsMarkExactlyTheWordsWithAStopByte) {
  for (int place = 0; place < 64; ++place) {
    for (int b = 0; b < 256; ++b) {
      std::string block(64, 'a');
      block[static_cast<std::size_t>(place)] = static_cast<char>(b);
      const bool quotedStop = b == '"' || b == 0;
      const bool unquotedMark = b == ',' || b < 0x0E;
      EXPECT_EQ(words::quotedMayStop(block.data()), quotedStop) << place << " " << b;
      EXPECT_EQ(words::unquotedMayStop(block.data()), unquotedMark) << place << " " << b;
    }
  }
}

}  // namespace
}  // namespace oblimaru::scan
