/*
 * Wraps write, poll and read so that callers handle neither partial writes nor errno; readByte
 * waits through waitReadable first, then folds the read's outcome into three results.
 */
#include "console/terminal_io_posix.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "sys/fd_posix.h"

namespace oblimaru {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retryOnEintr([&] { return write(fd, bytes.data(), bytes.size()); });
    if (n > 0) {
      // A write may take only part: of 10 bytes with n = 4, the next pass sends the other 6.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return;
    } else {
      return;
    }
  }
}

bool isTerminal(int fd) {
  termios t;
  return tcgetattr(fd, &t) == 0;
}

bool sameDevice(int a, int b) {
  struct stat sa, sb;
  // st_rdev identifies a device only for device files, hence the S_ISCHR tests.
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev &&
         S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode);
}

bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, timeoutMs);
    // A hang-up or error also makes r positive; the read in readByte then tells which it was.
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
    if (timeoutMs > 0) return false;  // a signal: let the caller look again
  }
}

ReadResult readByte(int fd, int timeoutMs, char& byte) {
  if (!waitReadable(fd, timeoutMs)) return ReadResult::Nothing;
  const ssize_t n = retryOnEintr([&] { return read(fd, &byte, 1); });
  if (n == 1) return ReadResult::Byte;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::Nothing;
  return ReadResult::Ended;
}

}  // namespace oblimaru
