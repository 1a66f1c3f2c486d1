/*
 * Tests the codec's round trip and its refusals, then the repair functions that recognise a file
 * in a mistaken form and bring it to Shift-JIS with CR LF. The larger tests are tables, each row
 * giving an input and the result or place wanted, with SCOPED_TRACE naming the row that fails. The
 * fixture's UTF-8 codec is new for each test but shared by the rows of a table, so later rows also
 * run against a cache the earlier ones filled. Tests of other character sets build their own
 * codec.
 */
#include "edit/codec.h"

#include <gtest/gtest.h>

#include "edit/repair.h"

namespace oblimaru::edit {
namespace {

// "月" in code page 932 and in UTF-8.
const std::string kMoonSjis = "\x8C\x8E";
// Three bytes here against two in the file, so a column counted in the text differs from one
// counted in the file.
const std::string kMoonUtf8 = "\xE6\x9C\x88";

class CodecTest : public ::testing::Test {
 protected:
  // Must be declared before codec_, which is built from a reference to it; members are initialised
  // in the order of declaration.
  Cp932Codec utf8_{"UTF-8"};
  EditCodec codec_{utf8_};

  // ADD_FAILURE, because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one. A refused file yields an empty text, and the test goes on.
  DecodedFile decoded(std::string_view bytes) {
    auto result = codec_.decode(bytes);
    if (auto* refusal = std::get_if<Refusal>(&result)) {
      ADD_FAILURE() << "refused at " << toString(refusal->at) << ": " << refusal->reason;
      return {};
    }
    return std::get<DecodedFile>(result);
  }
};

TEST_F(CodecTest, DecodesCrLfShiftJisToUtf8WithLfAndBack) {
  struct Case {
    const char* why;
    std::string file;
    std::string text;
    FileShape shape;
  };
  // A shape of {} means a final line end and no Ctrl-Z; the two flags come in that order. The NUL
  // row gives its lengths, 6 and 5, since a plain literal would end at the NUL.
  const Case cases[] = {
      {"empty file", "", "", {}},
      {"the two header lines", "1995-03-05\r\n07\r\n", "1995-03-05\n07\n", {}},
      {"a weekday entry",
       "1995-03-05\r\n07\r\n" + kMoonSjis + ",*,A:\\DOS\\CHKDSK.EXE\r\n",
       "1995-03-05\n07\n" + kMoonUtf8 + ",*,A:\\DOS\\CHKDSK.EXE\n",
       {}},
      {"no line end after the last line", "a\r\nb", "a\nb", {false, false}},
      {"a Ctrl-Z as the last byte is kept aside", "a\r\n\x1A", "a\n", {true, true}},
      {"only a Ctrl-Z", "\x1A", "", {true, true}},
      {"half-width katakana and the yen/backslash byte 5Ch", "\xB1\\\r\n", "\xEF\xBD\xB1\\\n", {}},
      {"a NUL and a TAB come back as they are",
       std::string("a\0\tb\r\n", 6),
       std::string("a\0\tb\n", 5),
       {}},
      {"a user-defined character (private use) comes back", "\xF0\x40\r\n", "\xEE\x80\x80\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const DecodedFile d = decoded(c.file);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.shape, c.shape);
    auto back = codec_.encode(d.text, d.shape);
    // Needs ASSERT: std::get on the next line would throw if encoding had refused the text.
    ASSERT_TRUE(std::holds_alternative<Bytes>(back));
    EXPECT_EQ(std::get<Bytes>(back), c.file);
  }
}

TEST_F(CodecTest, RefusesWhatWouldNotComeBackAtItsPlace) {
  struct Case {
    const char* why;
    std::string file;
    TextPosition at;
    const char* reasonHas;
  };
  const Case cases[] = {
      {"a bare LF", "2000-01-01\r\n07\nx\r\n", {2, 3}, "LF without CR"},
      {"an LF-only file, at its first line end", "2000-01-01\n", {1, 11}, "LF without CR"},
      {"a bare CR", "2000-01-01\r\n07\rx\r\n", {2, 3}, "CR without LF"},
      {"a CR at the very end", "a\r", {1, 2}, "CR without LF"},
      {"CR CR LF: the first CR is bare", "a\r\r\n", {1, 2}, "CR without LF"},
      {"a lone lead byte at the end", "a\r\nb\x88", {2, 2}, "lone lead byte 88h"},
      {"a lone lead byte before a line end", "a\x88\r\n", {1, 2}, "lone lead byte 88h"},
      {"a lone lead byte before the final Ctrl-Z", "a\x88\x1A", {1, 2}, "lone lead byte"},
      {"a Ctrl-Z before the end",
       "a\r\n\x1A"
       "b\r\n",
       {2, 1},
       "Ctrl-Z before the end"},
      {"an unmapped single byte", "ab\x80\r\n", {1, 3}, "byte 80h has no mapping"},
      {"an unmapped byte FDh", "\xFD", {1, 1}, "byte FDh has no mapping"},
      {"an unassigned double-byte code", "x\xEB\x40", {1, 2}, "character EB40h has no mapping"},
      {"an NEC-selected IBM duplicate (written back as FA5Ch)",
       "\xED\x40",
       {1, 1},
       "written as FA5Ch"},
      {"an NEC duplicate of an IBM character (written back as 81E0h)",
       "z\r\n\x87\x90",
       {2, 1},
       "written as 81E0h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto result = codec_.decode(c.file);
    const Refusal* refusal = std::get_if<Refusal>(&result);
    // Ends the whole test at the first row that is not refused, as the pointer is used below; a
    // wrong place or reason only marks its row and lets the next one run.
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->at, c.at) << toString(refusal->at);
    EXPECT_NE(refusal->reason.find(c.reasonHas), std::string::npos) << refusal->reason;
  }
}

TEST_F(CodecTest, EncodingRefusesAtTheLineAndColumnOfTheText) {
  struct Case {
    const char* why;
    std::string text;
    TextPosition at;
    const char* reasonHas;
  };
  // Columns count UTF-8 bytes, not characters: "*,echo " is 7 bytes, so the emoji stands at column
  // 8, and the Hangul syllable after one three-byte character stands at column 4.
  const Case cases[] = {
      {"an emoji", "2000-01-01\n07\n*,echo \xF0\x9F\x98\x80\n", {3, 8}, "U+1F600"},
      {"a Hangul syllable after Japanese", "00\n" + kMoonUtf8 + "\xEA\xB0\x80", {2, 4}, "U+AC00"},
      {"bytes that are not UTF-8", "a\n\xFF", {2, 1}, "not valid UTF-8"},
      {"a CR left by an editor", "a\r\nb\n", {1, 2}, "CR in the text"},
      {"a Ctrl-Z typed into the text", "a\nb\x1A", {2, 2}, "Ctrl-Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto result = codec_.encode(c.text, {});
    const Refusal* refusal = std::get_if<Refusal>(&result);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->at, c.at) << toString(refusal->at);
    EXPECT_NE(refusal->reason.find(c.reasonHas), std::string::npos) << refusal->reason;
  }
}

TEST_F(CodecTest, TheLineEndAnEditorAddsIsDroppedOnlyWhereTheFileHadNone) {
  // With finalLineEnd false exactly one line end goes, the last; those between lines stay. The
  // fourth line shows that true does not add one that the text lacks.
  EXPECT_EQ(std::get<Bytes>(codec_.encode("a\nb\n", {false, false})), "a\r\nb");
  EXPECT_EQ(std::get<Bytes>(codec_.encode("a\nb\nc\n", {false, false})), "a\r\nb\r\nc");
  EXPECT_EQ(std::get<Bytes>(codec_.encode("a\nb\n", {true, false})), "a\r\nb\r\n");
  EXPECT_EQ(std::get<Bytes>(codec_.encode("a\nb", {true, false})), "a\r\nb");
}

TEST(CodecCharsetTest, AnotherLocaleCharacterSetDecodesAndRefusesWhatItCannotHold) {
  Cp932Codec euc("EUC-JP");
  ASSERT_TRUE(euc.usable());
  EditCodec codec(euc);
  auto ok = codec.decode("1995-03-05\r\n" + kMoonSjis + ",*,x\r\n");
  ASSERT_TRUE(std::holds_alternative<DecodedFile>(ok));
  // Two bytes, B7 EE, in this set; the ASCII around them is copied unchanged.
  EXPECT_EQ(std::get<DecodedFile>(ok).text, "1995-03-05\n\xB7\xEE,*,x\n");  // 月 in EUC-JP
  // An IBM extension character has no EUC-JP form.
  auto refused = codec.decode("00\r\n\xFA\x40");
  ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
  EXPECT_EQ(std::get<Refusal>(refused).at, (TextPosition{2, 1}));
  // The reason matters as much as the place: code page 932 does map FA40h, so the refusal must
  // blame the editor's set and not call the code unmapped.
  EXPECT_NE(std::get<Refusal>(refused).reason.find("no form in the character set EUC-JP"),
            std::string::npos);
}

// A set with shift states: each character alone comes back, and the whole
// text is converted back once more to prove the file does; ASCII there is
// not taken as the same bytes unless it is.
TEST(CodecCharsetTest, ASetWithShiftStatesIsProvenOnTheWholeText) {
  Cp932Codec jis("ISO-2022-JP");
  ASSERT_TRUE(jis.usable());
  EXPECT_TRUE(jis.hasShiftStates());
  Cp932Codec utf8("UTF-8"), euc("EUC-JP");
  EXPECT_FALSE(utf8.hasShiftStates());
  EXPECT_FALSE(euc.hasShiftStates());
  EditCodec codec(jis);
  // Two such characters side by side, because decoding converts each one alone: the text is joined
  // from pieces that each carry their own shift sequences, and it must still encode to the same
  // file.
  const std::string file = "1995-03-05\r\n" + kMoonSjis + kMoonSjis + ",*,x\r\n";
  auto decoded = codec.decode(file);
  ASSERT_TRUE(std::holds_alternative<DecodedFile>(decoded));
  const DecodedFile& text = std::get<DecodedFile>(decoded);
  // ESC $ B is how ISO-2022-JP switches to its double-byte set, so finding it shows that the text
  // really holds shift sequences and the whole-text proof had something to prove.
  EXPECT_NE(text.text.find("\x1B$B"), std::string::npos) << "月 in ISO-2022-JP";
  auto back = codec.encode(text.text, text.shape);
  ASSERT_TRUE(std::holds_alternative<Bytes>(back));
  EXPECT_EQ(std::get<Bytes>(back), file);
}

// The text of a large file: ASCII runs copied, characters from the table,
// byte for byte what converting the whole file at once gives.
TEST_F(CodecTest, ALargeFileDecodesAsAWholeConversionDoes) {
  std::string file = "1995-03-05\r\n07\r\n";
  for (int i = 0; i < 2000; ++i) {
    // Each line mixes ASCII runs, a TAB and double-byte characters, so decoding keeps switching
    // between copying and looking up, and the repeated characters come from the cache.
    file += "*,echo " + kMoonSjis + std::to_string(i) + "\t\x81\x40" + kMoonSjis + "\r\n";
  }
  std::string expected = utf8_.fromCp932(file).out;
  // The whole conversion keeps CR LF while decoding gives LF. Dropping every CR makes them equal
  // only because no CR in this file stands alone.
  std::erase(expected, '\r');
  EXPECT_EQ(decoded(file).text, expected);
}

TEST(RepairTest, TellsTheMistakenFormsAndOnlyThem) {
  using LE = MistakenForm::LineEnds;
  struct Case {
    const char* why;
    std::string file;
    std::optional<MistakenForm> form;
  };
  // The form's fields are the byte-order mark, UTF-8, and the line ends. Pure ASCII reads the same
  // in both encodings and is reported as not UTF-8, even after a mark. No form is the answer both
  // for a proper file and for one whose line ends fit no single mistake, such as LF mixed with CR
  // LF.
  const Case cases[] = {
      {"the proper form is no mistake", "a\r\n" + kMoonSjis + "\r\n", std::nullopt},
      {"UTF-8 with LF", "a\n" + kMoonUtf8 + "\n", MistakenForm{false, true, LE::Lf}},
      {"UTF-8 with CR LF", "a\r\n" + kMoonUtf8 + "\r\n", MistakenForm{false, true, LE::CrLf}},
      {"ASCII with LF is Shift-JIS with LF", "a\nb\n", MistakenForm{false, false, LE::Lf}},
      {"Shift-JIS with LF", kMoonSjis + "\nb\n", MistakenForm{false, false, LE::Lf}},
      {"CR CR LF", "a\r\r\nb\r\r\n", MistakenForm{false, false, LE::CrCrLf}},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "a\r\n",
       MistakenForm{true, false, LE::CrLf}},
      {"a mark, UTF-8, LF, and a final Ctrl-Z", "\xEF\xBB\xBF" + kMoonUtf8 + "\n\x1A",
       MistakenForm{true, true, LE::Lf}},
      {"mixed LF and CR LF", "a\r\nb\n", std::nullopt},
      {"a bare CR", "a\rb\n", std::nullopt},
      {"three CRs", "a\r\r\r\n", std::nullopt},
      {"a Ctrl-Z before the end",
       "a\n\x1A"
       "b\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(mistakenForm(c.file), c.form);
  }
}

TEST(RepairTest, TheProperFormKeepsTheLinesAndConvertsTheCharacters) {
  Cp932Codec utf8("UTF-8");
  const MistakenForm utf8Lf{true, true, MistakenForm::LineEnds::Lf};
  auto repaired = properForm(
      "\xEF\xBB\xBF"
      "2000-01-01\n07\n" +
          kMoonUtf8 + ",*,echo\n",
      utf8Lf, utf8);
  EXPECT_EQ(std::get<Bytes>(repaired), "2000-01-01\r\n07\r\n" + kMoonSjis + ",*,echo\r\n");
  const MistakenForm twice{false, false, MistakenForm::LineEnds::CrCrLf};
  // The last line had no line end and gets none: the repair changes how line ends are written, not
  // how many there are.
  EXPECT_EQ(std::get<Bytes>(properForm("a\r\r\nb", twice, utf8)), "a\r\nb");
  // A character with no Shift-JIS form stops the repair where it stands.
  auto refused = properForm(
      "\xEF\xBB\xBF"
      "ab\xF0\x9F\x98\x80\n",
      utf8Lf, utf8);
  ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
  // Counted in the bytes of the unrepaired file, mark included: 3 for the mark and 2 for "ab" put
  // the emoji at column 6.
  EXPECT_EQ(std::get<Refusal>(refused).at, (TextPosition{1, 6}));
  EXPECT_EQ(describe(utf8Lf), "UTF-8 with LF-only line ends and a byte-order mark");
}

}  // namespace
}  // namespace oblimaru::edit
