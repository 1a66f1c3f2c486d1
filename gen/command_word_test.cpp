/*
 * Checks the two ways a word table is filled: splitCommandTail, which has to find the words in a
 * raw tail, and wordsFromArguments, which takes words already split. Each test builds its own
 * table and compares it directly, so nothing goes through the run-wide table and the tests can run
 * in any order. The tail rules are rows of input and expected words, compared through firstWords;
 * the twenty-word limit and the argument rules are checked by indexing the table.
 */
#include "gen/command_word.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oblimaru {
namespace {

using namespace std::string_literals;

// Words 1 to n of a table; all later words must be empty and word 0 is never filled.
std::vector<Bytes> firstWords(const WordTable& table) {
  // Only trailing empty words are trimmed, so an empty word before a filled one stays: the tail ""
  // ls gives {"", "LS"}. With nothing filled, last stops at 1 and the range is empty. Word 0 is
  // skipped here, so the rows don't test it.
  std::size_t last = table.size();
  while (last > 1 && table[last - 1].empty()) --last;
  return std::vector<Bytes>(table.begin() + 1, table.begin() + static_cast<std::ptrdiff_t>(last));
}

struct TailCase {
  // A std::string, not a const char*, so that the row with an embedded NUL reaches the reader
  // whole, with the bytes after the NUL still there to be cut.
  std::string tail;
  // A row must not end in an empty word: firstWords trims those, so it would never match.
  std::vector<Bytes> words;  // words 1, 2, ...; the rest empty
  const char* what;
};

// Joined with + because a hex escape takes every hex digit after it: written as one literal,
// "\x1bENV" would read the E as part of the escape. Some rows below split their literals for the
// same reason.
const std::string kEsc = "\x1b";

TEST(SplitCommandTail, SplitsTailsIntoWords) {
  // The scan starts with an added space, which moves it from word 0 to word 1. In my-env.txt the
  // minus finds MY in word 1, moves on to word 2 and puts the mark there; in //x the first mark
  // already fills word 1, so the second slash opens word 2.
  const TailCase cases[] = {
      {"", {}, "an empty tail"},
      {" ,; ", {}, "separators only"},
      {"env.txt ls", {"ENV.TXT", "LS"}, "letters upper-cased"},
      {"a,,;b", {"A", "B"}, "a run of mixed separators is one break"},
      {"\ta\t b", {"A", "B"}, "TAB separates"},
      {"\"my file\" lj", {"MY FILE", "LJ"}, "a quotation holds a separator"},
      {"\"\" ls", {"", "LS"}, "an empty quotation still counts as a word"},
      {"ab\"c d\"e", {"ABC DE"}, "a quotation joins the word in progress"},
      {"\"a|b<c>d;e/f'g\"", {"A|B<C>D;E/F'G"}, "nothing is special inside a quotation"},
      {"/x", {kEsc + "X"}, "option word"},
      {"abc/x", {"ABC", kEsc + "X"}, "an option prefix splits a word"},
      {"my-env.txt", {"MY", kEsc + "ENV.TXT"}, "the minus is an option prefix too"},
      {"/a/b", {kEsc + "A", kEsc + "B"}, "two options"},
      {"//x", {kEsc, kEsc + "X"}, "a bare option mark"},
      {"x/ y", {"X", kEsc, "Y"}, "an option prefix before a separator"},
      {"my'-env.txt", {"MY-ENV.TXT"}, "the escape keeps a prefix"},
      {"a''b", {"A'B"}, "the escape keeps an escape"},
      {"'\"a", {"\"A"}, "the escape keeps a quotation mark"},
      {"env<in.txt ls", {"ENV"}, "< ends the scan"},
      {"env>out ls", {"ENV"}, "> ends the scan"},
      {"env|more ls", {"ENV"}, "| ends the scan"},
      {"\"env ls", {"ENV LS"}, "an open quotation takes the rest, without the end marker"},
      {"env ls'", {"ENV", "LS"}, "a trailing escape does not keep the end marker"},
      {"   env", {"ENV"}, "leading spaces"},
      {"env ls   ", {"ENV", "LS"}, "trailing spaces"},
      {"env\rls", {"ENV"}, "cut at CR"},
      {"env\0ls"s, {"ENV"}, "cut at NUL"},
      {"  \r env", {}, "CR right after the leading spaces"},
      // Double-byte characters: one character, always ordinary, second byte unchanged.
      {"\x93\xfa\x96\x7b ls", {"\x93\xfa\x96\x7b", "LS"}, "double-byte word"},
      {"a\x81\x7c"
       "b ls",
       {"A\x81\x7c"
        "B",
        "LS"},
       "second byte 7Ch is not a |"},
      {"a\x81\x22"
       "b c",
       {"A\x81\x22"
        "B",
        "C"},
       "second byte 22h is not a quotation mark"},
      {"a\x81\x2c"
       "b c",
       {"A\x81\x2c"
        "B",
        "C"},
       "second byte 2Ch is not a separator"},
      {"a\x81\x2f"
       "b",
       {"A\x81\x2f"
        "B"},
       "second byte 2Fh is not an option prefix"},
      {"\x83\x61"
       "a",
       {"\x83\x61"
        "A"},
       "second byte 61h is not upper-cased (ャ)"},
      {"\x82\x81", {"\x82\x81"}, "full-width letters stay"},
      {"\xb1"
       "a",
       {"\xb1"
        "A"},
       "a half-width kana is one single-byte character"},
      {"'\x83\x5c"
       "a",
       {"\x83\x5c"
        "A"},
       "the escape takes a whole double-byte character"},
      {"ab\x81", {"AB\x81"}, "a lead byte as the last byte keeps the end marker out"},
      {"ab\x81\r", {"AB\x81"}, "a lead byte before CR: the cut is by bytes"},
      {"\x81 ls", {"\x81 LS"}, "a lead byte takes a space as its second byte"},
  };
  for (const TailCase& c : cases) {
    EXPECT_EQ(firstWords(splitCommandTail(c.tail)), c.words) << c.what;
  }
}

TEST(SplitCommandTail, KeepsTwentyWordsAndDropsTheRest) {
  std::string tail;
  for (int i = 1; i <= 25; ++i) tail += "w" + std::to_string(i) + " ";
  const WordTable words = splitCommandTail(tail);
  EXPECT_EQ(words[0], "");
  EXPECT_EQ(words[1], "W1");
  // After word 20 the filler moves to 21 and stays there, dropping text; if it stayed at 20, this
  // would read W20W21 and so on.
  EXPECT_EQ(words[20], "W20");

  // An option word or a quotation past the twentieth must not spill into word 20.
  std::string options;
  // The space after the twentieth x already ends word 20, so the option mark, the quotation and
  // the escape each arrive past the limit by their own branch of the scan.
  for (int i = 1; i <= 20; ++i) options += "x ";
  options += "/y \"z\" 'q";
  const WordTable optionWords = splitCommandTail(options);
  EXPECT_EQ(optionWords[20], "X");
}

TEST(WordsFromArguments, TakesArgumentsAsTheyStand) {
  const std::vector<std::string_view> arguments = {"~/Daily.env", "ls",   "a b/c", "x\x83\x61y",
                                                   "\x83\x61",    "-opt", ""};
  const WordTable words = wordsFromArguments(arguments);
  EXPECT_EQ(words[0], "");
  EXPECT_EQ(words[1], "~/Daily.env") << "word 1 keeps its case: it is a file name";
  EXPECT_EQ(words[2], "LS");
  EXPECT_EQ(words[3], "A B/C") << "no second split, no option words";
  EXPECT_EQ(words[4], "X\x83\x61Y") << "a trail byte 61h stays";
  EXPECT_EQ(words[5], "\x83\x61");
  EXPECT_EQ(words[6], "-OPT");
  EXPECT_EQ(words[7], "");
}

TEST(WordsFromArguments, AnOptionAsWordOneLeavesItEmpty) {
  // The later argument keeps its number: ls stays word 2 and doesn't move up into the empty place.
  for (std::string_view option : {"--help", "-h", "--version", "-", "-daily.env"}) {
    const std::vector<std::string_view> arguments = {option, "ls"};
    const WordTable words = wordsFromArguments(arguments);
    EXPECT_EQ(words[1], "") << option;
    EXPECT_EQ(words[2], "LS") << option;
  }
}

TEST(WordsFromArguments, DropsArgumentsPastTheTwentieth) {
  // The views point into these strings, so the vector must be complete before they are taken and
  // must outlive them.
  std::vector<std::string> owned;
  for (int i = 1; i <= 25; ++i) owned.push_back("a" + std::to_string(i));
  const std::vector<std::string_view> arguments(owned.begin(), owned.end());
  const WordTable words = wordsFromArguments(arguments);
  EXPECT_EQ(words[1], "a1");
  EXPECT_EQ(words[20], "A20");
}

}  // namespace
}  // namespace oblimaru
