// The Windows command line as the run's word reader takes it.
#pragma once

#include <string_view>

namespace oblimaru {

// The command tail of a whole Windows command line: what follows the program
// name as Windows parses it (quoted: to the closing quote; otherwise to the
// first blank), with whatever blanks follow it.
std::wstring_view commandTail(std::wstring_view commandLine);

}  // namespace oblimaru
