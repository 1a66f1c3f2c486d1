// The Windows side of the file store, for its own tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "envfile/store/file_fault.h"

namespace oblimaru {

// Why a Windows file call failed (GetLastError), in the store's terms: missing
// file 2, missing folder or a file used as a folder 3, access refused (also a
// directory opened as a file and a read-only volume) 5, sharing violation 32
// and lock violation 33 (both kErrWriteProtected), disk full 112, ...; any other failure is Other.
FileFault faultOfWindowsError(unsigned long error);

// The name checks Windows adds to checkFileName: the characters no Windows
// file name may hold (< > | ") give BadName; a last component that is one of
// Windows' device names (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in
// any case, with or without an extension, as Windows reads them) gives
// DeviceName. Such names open a character device: they are refused before
// anything is opened.
std::optional<FileFault> checkWindowsFileName(std::string_view name);

// One replacement of the file `target` by the file `replacement`, with
// `call` (ReplaceFileW in the store; 0 when done, else its error) moving the
// old file to a name beside it that names nothing yet. Made only while
// `target` names the open file `locked` (its HANDLE), else 0xFFFFFFFF; a
// refusal for another program holding the file (32, 5, 1175) is tried again
// every 50 ms for at most a second. After 1177 (the old file moved aside, the
// new one not moved in) the old file is moved back under `target` and the
// rewrite fails with 70. Returns 0 or the error that remains.
using ReplaceCall = std::function<unsigned long(
    const std::wstring& target, const std::wstring& replacement, const std::wstring& aside)>;
unsigned long replaceKeepingTheName(const std::wstring& target, const std::wstring& replacement,
                                    void* locked, const ReplaceCall& call);

// Writes `content` over the open file `h` (a HANDLE open for reading and
// writing) from its first byte and cuts it there, flushed to the disk by
// `flush` (FlushFileBuffers in the store). When a step fails once the writing
// began, the old bytes are written back, cut and flushed (best effort) and
// the first failure is raised with the rewrite's number.
using FlushCall = std::function<bool(void* h)>;
void writeOverKeepingOld(void* h, std::string_view content, const FlushCall& flush);

}  // namespace oblimaru
