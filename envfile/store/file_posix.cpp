/*
 * Names the fault behind an errno value, then sends it through the reading's or the rewrite's
 * table, so one errno can raise two numbers: EIO becomes Io, which gives 57 or 25.
 */
#include "envfile/store/file_posix.h"

#include <cerrno>

namespace oblimaru {

FileFault faultFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileFault::MissingDirectory;
    case EACCES:
    case EPERM:
      return FileFault::AccessRefused;
    case EISDIR:
      return FileFault::IsDirectory;
    case EROFS:
      return FileFault::ReadOnlyFileSystem;
    case ENOSPC:
    case EDQUOT:
      return FileFault::NoSpace;
    case EMFILE:
    case ENFILE:
      return FileFault::TooManyFiles;
    case ENAMETOOLONG:
      return FileFault::NameTooLong;
    case EIO:
      return FileFault::Io;
    case ENXIO:
    case ENODEV:
      return FileFault::NoDevice;
    // An unlisted value such as EBADF ends as 53 in the reading and 75 in the rewrite.
    default:
      return FileFault::Other;
  }
}

int readerErrorForErrno(int error) { return readerErrorNumber(faultFromErrno(error)); }

int rewriteErrorForErrno(int error) { return rewriteErrorNumber(faultFromErrno(error)); }

}  // namespace oblimaru
