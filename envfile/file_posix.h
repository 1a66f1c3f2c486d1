// The POSIX file layer of the environment file: descriptors, the mapping of
// errno onto file faults, and the system calls of the rewrite gathered in one
// table, so that tests can make any of them fail.
#pragma once

#include <sys/types.h>

#include "envfile/file_fault.h"
#include "gen/fd_posix.h"

namespace oblimaru {

// The fault that an errno value names. ENOENT is taken as a missing directory
// on the path; the open decides "absent in an existing directory" itself.
FileFault faultFromErrno(int error);

// The numbers the reader and the rewrite raise for an errno value.
int readerErrorForErrno(int error);
int rewriteErrorForErrno(int error);

// The system calls through which the rewrite writes; each may be replaced by
// a test to make it fail with a chosen errno.
struct FileCalls {
  int (*createTemp)(char* nameTemplate, int flags);  // mkostemp
  ssize_t (*write)(int fd, const void* bytes, size_t count);
  int (*sync)(int fd);  // of the file written
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*syncDirectory)(int fd);
  int (*chown)(int fd, uid_t owner, gid_t group);                // fchown
  int (*setAccessList)(int fd, void* acl);                       // acl_set_fd
  int (*ioctlFlags)(int fd, unsigned long request, int* flags);  // FS_IOC_[GS]ETFLAGS
};

FileCalls& fileCalls();

// Puts the real system calls back.
void resetFileCalls();

}  // namespace oblimaru
