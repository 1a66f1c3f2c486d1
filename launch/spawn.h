// The launcher's platform layer: where the command interpreter is, and
// starting it and waiting for it. Portable types only; spawn_posix.cpp is the
// POSIX side.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "gen/bytes.h"

namespace oblimaru {

// The value of the first environment variable whose text begins exactly with
// "COMSPEC=" (upper case, no blanks: COMSPEC2=... or comspec=... is not it),
// read from the environment at the moment of the call; nullopt when none does.
[[nodiscard]] std::optional<Bytes> comspecValue();

// The interpreter used when there is no COMSPEC variable.
[[nodiscard]] std::string_view defaultInterpreter();

// How one start of the interpreter went.
enum class StartOutcome {
  Ended,        // it ran and has ended, whatever its status or the signal that ended it
  NoMemory,     // not started: no memory, or the process limit is reached
  CannotStart,  // not started: missing, not executable, a directory, an empty path...
};

// Starts the interpreter at `path` with `arguments` after its name, in the
// launcher's environment, and waits for it to end. The interpreter gets the
// default disposition of every signal the run changes and an empty signal
// mask; SIGINT and SIGQUIT are ignored in the launcher while it runs and put
// back afterwards. Opens no descriptor of its own that the interpreter could
// inherit. Never throws.
[[nodiscard]] StartOutcome runInterpreter(const Bytes& path,
                                          const std::vector<Bytes>& arguments) noexcept;

}  // namespace oblimaru
