// The launcher's platform layer: where the command interpreter is, and
// starting it with a command and waiting for it. Portable types only;
// spawn_posix.cpp is the POSIX side.
#pragma once

#include <optional>
#include <string_view>

#include "launch/command_end.h"
#include "text/bytes.h"

namespace oblimaru {

// The interpreter the environment names, read at the moment of the call;
// nullopt when it names none. POSIX: the value of the first environment
// variable whose text begins exactly with "COMSPEC=" (COMSPEC2=... or
// comspec=... is not it). A platform whose variable names ignore case looks
// it up in any case.
[[nodiscard]] std::optional<Bytes> comspecValue();

// The interpreter used when the environment names none.
[[nodiscard]] std::string_view defaultInterpreter();

// How one start of the interpreter went.
enum class StartOutcome {
  Ended,        // it ran and has ended, whatever its status or the signal that ended it
  NoMemory,     // not started: no memory, or the process limit is reached
  CannotStart,  // not started: missing, not executable, a directory, an empty path...
};

struct StartResult {
  StartOutcome outcome = StartOutcome::CannotStart;
  CommandEnd end;  // how it ended, for Ended
};

// Starts the interpreter at `interpreter` with the command's Shift-JIS bytes
// (POSIX: "-c" and the command in the locale's character set), or with no
// arguments for nullopt, in the launcher's environment, and waits for it to
// end. The interpreter gets the default disposition of every signal the run
// changed and an empty signal mask; SIGINT and SIGQUIT are ignored in the
// launcher while it runs and put back afterwards. Opens no descriptor of its
// own that the interpreter could inherit. Never throws.
[[nodiscard]] StartResult startInterpreter(const Bytes& interpreter,
                                           std::optional<std::string_view> command) noexcept;

}  // namespace oblimaru
