// The Windows side of the file store, for its own tests.
#pragma once

#include <optional>
#include <string_view>

#include "envfile/file_fault.h"

namespace oblimaru {

// Why a Windows file call failed (GetLastError), in the store's terms: missing
// file 2, missing folder or a file used as a folder 3, access refused (also a
// directory opened as a file and a read-only volume) 5, sharing violation 32,
// disk full 112, ...; any other failure is Other.
FileFault faultOfWindowsError(unsigned long error);

// The name checks Windows adds to checkFileName: the characters no Windows
// file name may hold (< > | ") give BadName; a last component that is one of
// Windows' device names (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in
// any case, with or without an extension, as Windows reads them) gives
// DeviceName. Such names open a character device: they are refused before
// anything is opened.
std::optional<FileFault> checkWindowsFileName(std::string_view name);

}  // namespace oblimaru
