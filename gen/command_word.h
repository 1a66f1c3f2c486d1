// Command-line words: word 1 names the environment file, word 2 the run mode.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "text/bytes.h"

namespace oblimaru {

// Words 0 to 20 of a command line; word 0 is never filled.
using WordTable = std::array<Bytes, 21>;

// The full word reader over a command tail as MS-DOS and Windows pass it: the
// tail is prepared (leading spaces removed, cut at CR or NUL, a to z upper-cased
// outside double-byte characters) and split by the character classes,
// quotations, the escape, option prefixes and terminators. Words past the
// twentieth are dropped. The NUL end marker never ends up in a word (an open
// quotation or a trailing escape runs into it), and a lead byte that is the
// last byte of the tail is a character of its own.
WordTable splitCommandTail(std::string_view tail);

// POSIX: the shell has already split and unquoted the words. Word n is
// argument n as it stands (no second split, no option words); a to z are
// upper-cased, by the double-byte rule, in every word except word 1, whose
// case a POSIX file name keeps. A word 1 that begins with "-" is an option
// word and is left empty (the usage screen). Arguments past the twentieth
// are dropped.
WordTable wordsFromArguments(std::span<const std::string_view> arguments);

// The run's word table, taken once from the platform's command line
// (command_line_posix.cpp: the argument list given to main;
// command_line_windows.cpp: GetCommandLineW, argc and argv unused).
void setCommandLine(int argc, const char* const* argv);

// Keeps the table setCommandLine made: every later lookup reads it unchanged.
void setRunWords(const WordTable& words);

// Word n of the run's command line: empty when there are fewer than n words
// or n is outside 0 to 20.
Bytes commandWord(int n);

}  // namespace oblimaru
