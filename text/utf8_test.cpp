// The strict UTF-8 rule, and the forms of a file told from its bytes.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "text/file_form.h"

namespace oblimaru {
namespace {

// "月" in code page 932 and in UTF-8.
const std::string kMoonSjis = "\x8C\x8E";
const std::string kMoonUtf8 = "\xE6\x9C\x88";

// The refused sequences sit just outside the rule: C0 AF would spell 2Fh in two bytes, ED A0 80
// would be U+D800, the first surrogate, and F4 90 80 80 would be U+110000, one past the limit.
TEST(Utf8Test, WellFormedSequencesOnly) {
  EXPECT_EQ(utf8SequenceLength("a"), 1u);
  EXPECT_EQ(utf8SequenceLength(kMoonUtf8), 3u);
  EXPECT_EQ(utf8SequenceLength("\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(utf8SequenceLength("\xC0\xAF"), 0u) << "overlong";
  EXPECT_EQ(utf8SequenceLength("\xED\xA0\x80"), 0u) << "surrogate";
  EXPECT_EQ(utf8SequenceLength("\xF4\x90\x80\x80"), 0u) << "over U+10FFFF";
  EXPECT_EQ(utf8SequenceLength("\xE6\x9C"), 0u) << "cut short";
  EXPECT_EQ(utf8SequenceLength("\x88"), 0u) << "continuation byte";
  EXPECT_TRUE(isUtf8("*,echo " + kMoonUtf8));
  // 8Ch can only continue a UTF-8 sequence, so the check fails at the first byte of the Shift-JIS
  // character.
  EXPECT_FALSE(isUtf8("*,echo " + kMoonSjis));
}

TEST(FileFormTest, TellsEachFormFromTheBytes) {
  using LE = FileForm::LineEnds;
  struct Case {
    const char* why;
    std::string bytes;
    bool bom, utf16, utf8;
    // A byte offset that counts the byte-order mark: 3 bytes of mark and 4 of "00\r\n" give 7. The
    // Shift-JIS row expects none, though it has bytes beyond ASCII.
    std::optional<std::size_t> firstMultiByte;
    // Empty when the line ends differ within the text or have no form of their own, as with three
    // CRs before the LF.
    std::optional<LE> lineEnds;
    // The offset of the first 1Ah byte. The Shift-JIS bytes after it must leave utf8 true.
    std::optional<std::size_t> ctrlZ;
  };
  // Some literals are split so that an escape does not take in the digits after it: \xBF followed
  // by 00 would read as one number. The UTF-16 row gives its length, 6, because its NUL bytes
  // would otherwise end the string early.
  const Case cases[] = {
      {"Shift-JIS, CR LF", "00\r\n*," + kMoonSjis + "\r\n", false, false, false, {}, LE::CrLf, {}},
      {"ASCII alone is UTF-8 with no character beyond it",
       "00\r\n*,x\r\n",
       false,
       false,
       true,
       {},
       LE::CrLf,
       {}},
      {"UTF-8, LF", "00\n*," + kMoonUtf8 + "\n", false, false, true, 5, LE::Lf, {}},
      {"CR CR LF", "00\r\r\n*,x\r\r\n", false, false, true, {}, LE::CrCrLf, {}},
      {"no line end counts as CR LF", "00", false, false, true, {}, LE::CrLf, {}},
      {"mixed line ends", "00\r\n*,x\n", false, false, true, {}, {}, {}},
      {"a bare CR", "00\r*,x\r\n", false, false, true, {}, {}, {}},
      {"three CRs", "00\r\r\r\n", false, false, true, {}, {}, {}},
      {"byte-order mark: the first character after it",
       "\xEF\xBB\xBF"
       "00\r\n" +
           kMoonUtf8,
       true,
       false,
       true,
       7,
       LE::CrLf,
       {}},
      {"UTF-16 little-endian",
       std::string("\xFF\xFE"
                   "0\0"
                   "0\0",
                   6),
       false,
       true,
       false,
       {},
       LE::CrLf,
       {}},
      {"nothing after the first Ctrl-Z counts",
       "00\r\n\x1A\n" + kMoonSjis,
       false,
       false,
       true,
       {},
       LE::CrLf,
       4},
      {"an overlong form is not UTF-8",
       "00\r\n*,\xC0\xAF\r\n",
       false,
       false,
       false,
       {},
       LE::CrLf,
       {}},
      {"a surrogate is not UTF-8",
       "00\r\n*,\xED\xA0\x80\r\n",
       false,
       false,
       false,
       {},
       LE::CrLf,
       {}},
      {"nothing over U+10FFFF is UTF-8",
       "*,\xF4\x90\x80\x80",
       false,
       false,
       false,
       {},
       LE::CrLf,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const FileForm form = fileFormOf(c.bytes);
    EXPECT_EQ(form.byteOrderMark, c.bom);
    EXPECT_EQ(form.utf16, c.utf16);
    EXPECT_EQ(form.utf8, c.utf8);
    EXPECT_EQ(form.firstMultiByte, c.firstMultiByte);
    EXPECT_EQ(form.lineEnds, c.lineEnds);
    EXPECT_EQ(form.ctrlZ, c.ctrlZ);
    // ASCII alone passes as UTF-8 but does not count as written in it; that takes a character
    // beyond ASCII as well.
    EXPECT_EQ(form.writtenInUtf8(), c.utf8 && c.firstMultiByte.has_value());
  }
}

}  // namespace
}  // namespace oblimaru
