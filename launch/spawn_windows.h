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

// A command's code page 932 bytes to the UTF-16 that CreateProcessW passes,
// character by character: a lead byte followed by a second byte (40h to 7Eh,
// 80h to FCh) is one character; a lead byte followed by anything else, or by
// nothing, is U+FFFD alone, and the byte after it is converted on its own, so
// every ASCII byte of the command reaches the interpreter as itself.
std::wstring commandToWide(std::string_view command);

// The command line CreateProcessW receives: the interpreter quoted as its own
// name, then " /C " and the command as written (no quoting added: cmd.exe
// applies its own rule), or nothing more for an interactive start.
std::wstring interpreterCommandLine(std::wstring_view interpreter,
                                    std::optional<std::wstring_view> command);

}  // namespace oblimaru
