/*
 * Translates file faults into the error numbers raised to the program, by one mapping for reading
 * and another for rewriting, and screens file names by their bytes alone. The two mappings differ
 * on purpose for the same fault: Absent gives 53 on reading but 76 on rewriting. Neither switch
 * has a default, so a compiler that warns about unhandled enumerators can point out a new fault;
 * until it is listed, it gets the number after the switch.
 */
#include "envfile/file_fault.h"

#include <array>

namespace oblimaru {

int readerErrorNumber(FileFault fault) {
  switch (fault) {
    case FileFault::Absent:
    case FileFault::DanglingLink:
      return 53;
    case FileFault::MissingDirectory:
      return 76;
    case FileFault::AccessRefused:
    case FileFault::IsDirectory:
    case FileFault::NotRegular:
      return 75;
    case FileFault::DeviceNode:
    case FileFault::DeviceName:
      return 68;
    case FileFault::BadName:
    case FileFault::NameTooLong:
      return 64;
    case FileFault::Io:
      return 57;
    case FileFault::NoDevice:
      return 71;
    // Faults without a number of their own on reading share 53 with an absent file.
    case FileFault::ReadOnlyFileSystem:
    case FileFault::NoSpace:
    case FileFault::TooManyFiles:
    case FileFault::Other:
      break;
  }
  return 53;
}

int rewriteErrorNumber(FileFault fault) {
  switch (fault) {
    case FileFault::Absent:
    case FileFault::MissingDirectory:
      return 76;
    case FileFault::ReadOnlyFileSystem:
      return 70;
    case FileFault::NoSpace:
      return 61;
    case FileFault::TooManyFiles:
      return 67;
    case FileFault::Io:
      return 25;
    case FileFault::NoDevice:
      return 71;
    case FileFault::BadName:
    case FileFault::NameTooLong:
      return 64;
    case FileFault::DeviceName:
      return 68;
    // A dangling link gives 75 here, though the reader reports it like an absent file.
    case FileFault::DanglingLink:
    case FileFault::AccessRefused:
    case FileFault::IsDirectory:
    case FileFault::NotRegular:
    case FileFault::DeviceNode:
    case FileFault::Other:
      break;
  }
  return 75;
}

std::optional<FileFault> checkFileName(std::string_view name) {
  // Bytes below 40h are never Shift-JIS trail bytes, nor is 7Fh, so a byte
  // test cannot hit the second half of a double-byte character.
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 0x01 && b <= 0x1F) || b == 0x7F || c == '*' || c == '?') return FileFault::BadName;
  }
  static constexpr std::array<std::string_view, 9> kDevices = {
      "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  // Only the first four bytes and a colon in fifth place count: "com1:x" matches COM1, while
  // "COM1" and "dir/COM1:" pass.
  if (name.size() >= 5 && name[4] == ':') {
    for (std::string_view device : kDevices) {
      bool same = true;
      for (std::size_t i = 0; i < 4 && same; ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Indexes 0 to 3 are compared, so each device entry must be four characters long.
        same = c == device[i];
      }
      if (same) return FileFault::DeviceName;
    }
  }
  return std::nullopt;
}

}  // namespace oblimaru
