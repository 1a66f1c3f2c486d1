// The run's command words on POSIX: the argument list given to main, already
// split and unquoted by the shell.
#include <string_view>
#include <vector>

#include "gen/command_word.h"

namespace oblimaru {

void setCommandLine(int argc, const char* const* argv) {
  std::vector<std::string_view> arguments;
  // argv[0] is the program's own name; some callers pass argc 0 or no list.
  for (int i = 1; argv != nullptr && i < argc && argv[i] != nullptr; ++i) {
    arguments.emplace_back(argv[i]);
  }
  setRunWords(wordsFromArguments(arguments));
}

}  // namespace oblimaru
