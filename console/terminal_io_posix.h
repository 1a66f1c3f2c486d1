// Small I/O helpers of the POSIX console: whole writes that never fail the
// run, timed one-byte reads, and what a descriptor is.
#pragma once

#include <string_view>

namespace oblimaru {

// Writes all of bytes. Printing never fails: a closed pipe or a hung-up
// terminal drops the rest; a descriptor someone else made non-blocking is
// waited on a while.
void writeAll(int fd, std::string_view bytes);

[[nodiscard]] bool isTerminal(int fd);
// Both are the same character device (one terminal reached twice).
[[nodiscard]] bool sameDevice(int a, int b);

// Waits until fd is readable or timeoutMs has passed (-1: no limit); false
// on timeout. A signal ends a timed wait early (false), so that the caller
// looks at what the handler noted.
[[nodiscard]] bool waitReadable(int fd, int timeoutMs);

// The bytes of one key sequence arrive together; this is how long to wait
// for the rest of a sequence that has begun.
inline constexpr int kSequenceWaitMs = 30;

enum class ReadResult { Byte, Nothing, Ended };

// Reads one byte if one comes within timeoutMs (0: do not wait). Ended: end
// of file, or a hung-up terminal.
[[nodiscard]] ReadResult readByte(int fd, int timeoutMs, char& byte);

}  // namespace oblimaru
