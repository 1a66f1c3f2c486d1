// The Windows command line: the program name skipped as Windows parses it,
// the tail converted to code page 932 and split by the full word reader.
#include "gen/command_line_windows.h"

#include <gtest/gtest.h>

#include <string>

#include "gen/command_word.h"
#include "text/utf16_windows.h"

namespace oblimaru {
namespace {

TEST(CommandTail, SkipsTheProgramNameAsWindowsParsesIt) {
  struct Case {
    std::wstring line;
    std::wstring tail;
    const char* what;
  };
  const Case cases[] = {
      {L"oblimaru daily.env lj", L" daily.env lj", "a bare name ends at the blank"},
      {L"oblimaru\tdaily.env", L"\tdaily.env", "TAB ends a bare name"},
      {L"\"C:\\Program Files\\o\\oblimaru.exe\" a", L" a", "a quoted name holds blanks"},
      {L"\"C:\\x\\o.exe\"a b", L"a b", "the tail starts right after the closing quote"},
      {L"\"C:\\x\\o.exe", L"", "an unclosed quote takes the whole line"},
      {L"oblimaru", L"", "no tail"},
      {L"", L"", "an empty command line"},
      {L"c:\\a\"b c\" d", L" c\" d", "a quote inside a bare name is no quotation"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::wstring(commandTail(c.line)), c.tail) << c.what;
  }
}

TEST(Cp932Wide, ConvertsBothWaysThroughCodePage932) {
  // ソ is 83 5C: its second byte is the backslash, which a wrong code page
  // (Shift_JIS as ¥) or a byte-wise conversion would break.
  EXPECT_EQ(cp932ToWide("\x83\x5C\x95\x5C"), L"\u30BD\u8868");
  EXPECT_EQ(wideToCp932(L"\u30BD\u8868 a\\"), "\x83\x5C\x95\x5C a\\");
  EXPECT_EQ(wideToCp932(L"\u00E9"), "?") << "no code page 932 form";
  EXPECT_EQ(cp932CharacterToWide("\x81\xAA"), std::wstring(L"\u2191"));
  for (const char* none : {"\x80", "\xA0", "\xFD", "\xFF", "\x81"}) {
    EXPECT_FALSE(cp932CharacterToWide(none).has_value())
        << static_cast<int>(static_cast<unsigned char>(none[0]));
  }
}

TEST(CommandWords, AreTheWordReadersSplitOfTheCp932Tail) {
  // The words of the Windows run: the tail in code page 932 through the
  // reader, so a Japanese name arrives as its Shift-JIS bytes.
  WordTable words = splitCommandTail(wideToCp932(commandTail(L"o.exe \u65E5\u8A18.txt lj")));
  EXPECT_EQ(words[1], "\x93\xFA\x8B\x4C.TXT");
  EXPECT_EQ(words[2], "LJ");
  words = splitCommandTail(wideToCp932(commandTail(L"o.exe daily-env.txt")));
  EXPECT_EQ(words[1], "DAILY") << "a name holding - splits there, as on MS-DOS";
}

}  // namespace
}  // namespace oblimaru
