// The run's command words on Windows: one command line, as MS-DOS passed it,
// read by the full word reader.
#include "gen/command_line_windows.h"

#include <windows.h>

#include "gen/command_word.h"
#include "text/utf16_windows.h"

namespace oblimaru {

std::wstring_view commandTail(std::wstring_view commandLine) {
  // The program name as Windows' own parsers take it: a quoted name runs to
  // the next quote (no escapes in it), any other to the first space or TAB.
  std::size_t end;
  if (!commandLine.empty() && commandLine.front() == L'"') {
    end = commandLine.find(L'"', 1);
    end = end == std::wstring_view::npos ? commandLine.size() : end + 1;
  } else {
    end = commandLine.find_first_of(L" \t");
    if (end == std::wstring_view::npos) end = commandLine.size();
  }
  return commandLine.substr(end);
}

void setCommandLine(int, const char* const*) {
  // The argument list main receives has been split by the C runtime's rules
  // and converted through the ANSI code page; the words are the system's
  // own split of the exact text.
  const wchar_t* line = GetCommandLineW();
  setRunWords(splitCommandTail(wideToCp932(commandTail(line != nullptr ? line : L""))));
}

}  // namespace oblimaru
