// The command line of oblimaru-edit: its options, the help text, and the
// edit or the listing they ask for.
#pragma once

#include <string>
#include <vector>

namespace oblimaru::edit {

// Runs oblimaru-edit with the words after the program name; returns the exit
// status.
int runEditProgram(const std::vector<std::string>& args);

}  // namespace oblimaru::edit
