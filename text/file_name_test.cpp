// File names shown as `ls --quoting-style=shell-escape` shows them, with
// \xHH for the bytes no terminal may get raw.
#include "text/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace oblimaru {
namespace {

// A raw name, the exact text shellEscaped must return for it, and the reason, printed when the row
// fails.
struct NameCase {
  std::string name, shown;
  const char* why;
};

// Where several rules apply, the row pins which one wins: a TAB is a blank to the shell, yet it
// gets $'...' because control bytes are tested first. The literal with \x07 is split before
// "b.env" because a hex escape takes in every hex digit after it, and b is one.
const NameCase kNames[] = {
    {"daily.env", "daily.env", "printable: as it is"},
    {"a-b_c.d,e+f%g:h@i{j}k]l", "a-b_c.d,e+f%g:h@i{j}k]l", "no byte the shell splits at"},
    {"x#~", "x#~", "# and ~ past the start"},
    {"\xE6\x97\xA5\xE8\xA8\x98.env", "\xE6\x97\xA5\xE8\xA8\x98.env", "UTF-8 beyond ASCII"},
    {"", "''", "the empty name"},
    {"a b", "'a b'", "a blank"},
    {"#x", "'#x'", "# at the start begins a comment"},
    {"~x", "'~x'", "~ at the start expands"},
    {"a$b*c?[d", "'a$b*c?[d'", "expansions"},
    {"a=b;c|d&e(f)<g>", "'a=b;c|d&e(f)<g>'", "operators"},
    {"a\\b", "'a\\b'", "a backslash"},
    {"a'b c", "\"a'b c\"", "a quote alone: in double quotes"},
    {"a'b$c", "'a'\\''b$c'", "a quote beside $: each quote closed and escaped"},
    {"a\x1B]0;X\x07"
     "b.env",
     "$'a\\x1b]0;X\\x07b.env'", "ESC and BEL"},
    {"a\nb", "$'a\\x0ab'", "a newline"},
    {"a\tb", "$'a\\x09b'", "a TAB"},
    {"a\x7F", "$'a\\x7f'", "DEL"},
    {"\xC2\x85x", "$'\\xc2\\x85x'", "C1: U+0085"},
    {"\xC2\xA0x", "\xC2\xA0x", "U+00A0 is past C1"},
    {"\x93\xFA.env", "$'\\x93\\xfa.env'", "Shift-JIS bytes are not UTF-8"},
    {"\xFF\xFE", "$'\\xff\\xfe'", "invalid UTF-8"},
    {"\xE6\x97", "$'\\xe6\\x97'", "a sequence cut short"},
    {"it's\x01\\", "$'it\\'s\\x01\\\\'", "quote and backslash inside $'...'"},
};

// Compares text without running a shell, and calls shellEscaped directly, so the expected strings
// hold on every platform. EXPECT_EQ carries on after a mismatch, so one run reports each failing
// row.
TEST(FileNameTest, ShownAsTheShellEscapeStyle) {
  for (const NameCase& c : kNames) EXPECT_EQ(shellEscaped(c.name), c.shown) << c.why;
}

}  // namespace
}  // namespace oblimaru
