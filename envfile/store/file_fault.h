// Why an operation on the environment file failed, in the platform's terms
// made portable, and the two tables that turn a failure into the system's
// error number: one for the reading, one for the rewrite.
#pragma once

#include <optional>
#include <string_view>

namespace oblimaru {

enum class FileFault {
  Absent,              // the file does not exist, its directory does
  MissingDirectory,    // a component of the path is missing or not a directory
  DanglingLink,        // a symbolic link that names nothing
  AccessRefused,       // permission refused, a read-only file to be written
  SharingViolation,    // another process's sharing mode or locked range refuses it
  IsDirectory,         // the name is that of a directory
  NotRegular,          // a FIFO, a socket or another special file
  DeviceNode,          // a character or block device
  BadName,             // a control character or a wildcard in the name
  DeviceName,          // KYBD:, SCRN:, CONS:, COM1:, ... (either case)
  NameTooLong,         // the name or one of its components is too long
  ReadOnlyFileSystem,  // the file system is mounted read-only
  NoSpace,             // no space left, or the quota is exceeded
  TooManyFiles,        // the process or the system has too many open files
  Io,                  // an input/output error of the device
  NoDevice,            // the device is not there
  Other,               // any other failure
};

// The number the reading raises: absent 53, missing directory 76, refused,
// a directory, a FIFO or socket 75, a sharing or lock violation 70, a device 68, a bad or too long
// name 64, I/O 57, no device 71, any other 53.
int readerErrorNumber(FileFault fault);

// The number the rewrite raises: missing directory 76, refused, a directory,
// a read-only file, a dangling link 75, read-only file system or a sharing or
// lock violation 70, no space 61,
// too many files 67, I/O 25, no device 71, a bad or too long name 64, a device
// name 68, any other 75.
int rewriteErrorNumber(FileFault fault);

// The name checks made before the file system is asked: a control character
// (01h to 1Fh, 7Fh) or a wildcard (* or ?) gives BadName; a name whose first
// four bytes are one of KYBD SCRN CONS COM1 COM2 LPT1 LPT2 LPT3 PIPE in either
// case and whose fifth byte is a colon gives DeviceName; a usable name gives
// nothing. A name too long for the platform is left to the platform.
std::optional<FileFault> checkFileName(std::string_view name);

}  // namespace oblimaru
