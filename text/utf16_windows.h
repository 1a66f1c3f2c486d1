// Code page 932 and the UTF-16 of the Windows API, for the Windows platform
// files only (portable code speaks code page 932 bytes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/bytes.h"

namespace oblimaru {

// Code page 932 bytes to UTF-16. A byte sequence without a mapping becomes
// what Windows makes of it (U+30FB or the byte's own code point), never an
// error: a command or a file name is passed on as well as it can be.
std::wstring cp932ToWide(std::string_view bytes);

// UTF-16 to code page 932 bytes; a character without an exact code page 932
// form becomes "?" (no best-fit look-alike).
Bytes wideToCp932(std::wstring_view text);

// One code page 932 character (one byte, or a lead byte and its trail) to
// UTF-16, nullopt when code page 932 has no character for it (80h, A0h,
// FDh to FFh, a lead byte alone, an unassigned pair).
std::optional<std::wstring> cp932CharacterToWide(std::string_view character);

}  // namespace oblimaru
