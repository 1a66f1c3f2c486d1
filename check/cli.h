// The command line of oblimaru-check, from its words to its exit status.
#pragma once

#include <string>
#include <vector>

namespace oblimaru::check {

// Exit status: 0 no errors or warnings, 1 warnings, 2 errors, 3 trouble (the
// file could not be read, wrong arguments).
inline constexpr int kExitTrouble = 3;

int runCheck(const std::vector<std::string>& args);

}  // namespace oblimaru::check
