/*
 * Maps errno values to file faults, and through them to the error numbers, and holds the
 * process-wide table of replaceable system calls. A replaced entry stays in force for later calls
 * made through fileCalls() until resetFileCalls() runs.
 */
#include "envfile/file_posix.h"

#include <stdlib.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
    default:
      return FileFault::Other;
  }
}

int readerErrorForErrno(int error) { return readerErrorNumber(faultFromErrno(error)); }

int rewriteErrorForErrno(int error) { return rewriteErrorNumber(faultFromErrno(error)); }

namespace {

int setAccessList(int fd, void* acl) { return ::acl_set_fd(fd, static_cast<acl_t>(acl)); }
// ioctl is variadic, so its address does not fit the table's fixed signature; this wrapper does.
int ioctlFlags(int fd, unsigned long request, int* flags) { return ::ioctl(fd, request, flags); }

FileCalls realCalls() {
  // Filled by position, in the field order of FileCalls. Entries of equal type, such as rename and
  // link, would compile even if swapped.
  return {::mkostemp, ::write, ::fsync,  ::close,       ::rename,
          ::link,     ::fsync, ::fchown, setAccessList, ioctlFlags};
}

}  // namespace

FileCalls& fileCalls() {
  static FileCalls calls = realCalls();
  return calls;
}

void resetFileCalls() { fileCalls() = realCalls(); }

}  // namespace oblimaru
