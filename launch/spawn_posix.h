// Starting a program and waiting for it as the launcher does, for the POSIX
// programs that hand the terminal to another (the interpreter, an editor).
#pragma once

#include <string>
#include <vector>

#include "launch/command_end.h"

namespace oblimaru {

// How one start went: posix_spawn's errno when the program could not be
// started (0 when it ran), else how it ended.
struct ProgramEnd {
  int error = 0;
  CommandEnd end;
};

// Starts the program at argv[0] with the words of argv in this process's
// environment and waits for it to end. It gets the default disposition of
// every signal the run changed (a signal inherited as ignored stays so) and an
// empty signal mask; SIGINT and SIGQUIT are ignored here while it runs, as
// system() does, so that Ctrl-C ends the program, not its caller. May throw
// std::bad_alloc.
ProgramEnd runAndWait(const std::vector<std::string>& argv);

}  // namespace oblimaru
