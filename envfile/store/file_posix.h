// The POSIX file layer of the environment file: the mapping of errno onto
// file faults and onto the reader's and the rewrite's numbers. (Tests make
// the system calls themselves fail through the fault shim of tests/support.)
#pragma once

#include "envfile/store/file_fault.h"
#include "sys/fd_posix.h"

namespace oblimaru {

// The fault that an errno value names. ENOENT is taken as a missing directory
// on the path; the open decides "absent in an existing directory" itself.
FileFault faultFromErrno(int error);

// The numbers the reader and the rewrite raise for an errno value.
int readerErrorForErrno(int error);
int rewriteErrorForErrno(int error);

}  // namespace oblimaru
