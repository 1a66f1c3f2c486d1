// The Windows side of the launcher's platform layer, for its own tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "launch/spawn.h"

namespace oblimaru {

// What CreateProcessW's failure (GetLastError) means for the launch: no
// memory (ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY) or, for any other
// failure, an interpreter that cannot be started.
StartOutcome startOutcomeOfError(unsigned long error);

// The command line CreateProcessW receives: the interpreter quoted as its own
// name, then " /C " and the command as written (no quoting added: cmd.exe
// applies its own rule), or nothing more for an interactive start.
std::wstring interpreterCommandLine(std::wstring_view interpreter,
                                    std::optional<std::wstring_view> command);

}  // namespace oblimaru
