// The two words every Linux program answers, --version and --help: printed
// on standard output, exit 0, before the run touches the terminal or a file.
#pragma once

#include <optional>

namespace oblimaru {

// The exit status when word 1 is one of the two (POSIX); nothing otherwise,
// and always nothing on Windows, whose command line is the system's own.
std::optional<int> answerStandardWord(int argc, char** argv);

}  // namespace oblimaru
