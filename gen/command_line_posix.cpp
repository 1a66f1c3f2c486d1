// The run's command words on POSIX: the argument list given to main, already
// split and unquoted by the shell.
#include <string_view>
#include <vector>

#include "gen/command_word.h"

namespace oblimaru {

namespace {

// Filled once at the start of the run; every later lookup reads it unchanged.
WordTable& runWords() {
  static WordTable words;
  return words;
}

}  // namespace

void setCommandLine(int argc, const char* const* argv) {
  std::vector<std::string_view> arguments;
  // argv[0] is the program's own name; some callers pass argc 0 or no list.
  for (int i = 1; argv != nullptr && i < argc && argv[i] != nullptr; ++i) {
    arguments.emplace_back(argv[i]);
  }
  runWords() = wordsFromArguments(arguments);
}

Bytes commandWord(int n) {
  if (n < 0 || n >= static_cast<int>(runWords().size())) return {};
  return runWords()[static_cast<std::size_t>(n)];
}

}  // namespace oblimaru
