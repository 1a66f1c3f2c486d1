/*
 * Turns a file failure into the number to raise, through one table for the reading and one for the
 * rewrite, and screens a name before the file system sees it. Both switches name each enumerator
 * and have no default, so a compiler that warns about unhandled enumerators points out a new one.
 * Until it gets a case, it takes the number after the switch.
 */
#include "envfile/store/file_fault.h"

#include <array>

#include "errortrap/error_number.h"

namespace oblimaru {

int readerErrorNumber(FileFault fault) {
  switch (fault) {
    case FileFault::Absent:
    case FileFault::DanglingLink:
      return kErrFileNotFound;
    case FileFault::MissingDirectory:
      return kErrPathNotFound;
    case FileFault::AccessRefused:
    case FileFault::IsDirectory:
    case FileFault::NotRegular:
      return kErrPathAccess;
    case FileFault::DeviceNode:
    case FileFault::DeviceName:
      return kErrDeviceUnavailable;
    case FileFault::BadName:
    case FileFault::NameTooLong:
      return kErrBadFileName;
    case FileFault::Io:
      return kErrIoDevice;
    case FileFault::NoDevice:
      return kErrDiskNotReady;
    case FileFault::SharingViolation:
      return kErrWriteProtected;
    // Leaving the switch gives these the number of an absent file, 53.
    case FileFault::ReadOnlyFileSystem:
    case FileFault::NoSpace:
    case FileFault::TooManyFiles:
    case FileFault::Other:
      break;
  }
  return kErrFileNotFound;
}

int rewriteErrorNumber(FileFault fault) {
  switch (fault) {
    // An absent file counts as a missing directory here, 76, where the reading gives 53.
    case FileFault::Absent:
    case FileFault::MissingDirectory:
      return kErrPathNotFound;
    case FileFault::ReadOnlyFileSystem:
    case FileFault::SharingViolation:
      return kErrWriteProtected;
    case FileFault::NoSpace:
      return kErrDiskFull;
    case FileFault::TooManyFiles:
      return kErrTooManyFiles;
    case FileFault::Io:
      return kErrDeviceFault;
    case FileFault::NoDevice:
      return kErrDiskNotReady;
    case FileFault::BadName:
    case FileFault::NameTooLong:
      return kErrBadFileName;
    case FileFault::DeviceName:
      return kErrDeviceUnavailable;
    case FileFault::DanglingLink:
    case FileFault::AccessRefused:
    case FileFault::IsDirectory:
    case FileFault::NotRegular:
    case FileFault::DeviceNode:
    case FileFault::Other:
      break;
  }
  return kErrPathAccess;
}

std::optional<FileFault> checkFileName(std::string_view name) {
  // Bytes below 40h are never Shift-JIS trail bytes, nor is 7Fh, so a byte
  // test cannot hit the second half of a double-byte character.
  for (char c : name) {
    // Unsigned, so Shift-JIS lead bytes compare as 80h and up, above the control range, whether or
    // not char is signed.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 0x01 && b <= 0x1F) || b == 0x7F || c == '*' || c == '?') return FileFault::BadName;
  }
  static constexpr std::array<std::string_view, 9> kDevices = {
      "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  // The size test keeps name[4] in range. The device test looks at the first five bytes alone:
  // Cons:x is refused, COM1 and xCOM1: pass.
  if (name.size() >= 5 && name[4] == ':') {
    for (std::string_view device : kDevices) {
      bool same = true;
      for (std::size_t i = 0; i < 4 && same; ++i) {
        char c = name[i];
        // Folds ASCII letters alone, so the locale has no say.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        same = c == device[i];
      }
      if (same) return FileFault::DeviceName;
    }
  }
  return std::nullopt;
}

}  // namespace oblimaru
