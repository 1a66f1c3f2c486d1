#include "console/cursor_query_posix.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/key_decoder.h"
#include "console/terminal_io_posix.h"
#include "console/vt_mirror.h"

namespace oblimaru {

namespace {

using std::chrono::milliseconds;

// How long the terminal has to answer the cursor query; after that the run
// goes on line by line. Once the terminal has answered, a slow link gets
// time in proportion to its first answer, up to the cap.
constexpr milliseconds kReplyTimeout{500};
constexpr int kReplyTimeoutFactor = 5;
constexpr milliseconds kReplyTimeoutCap{3000};
// How long after the query a late answer is still waited for when the
// terminal is handed back, so that it never reaches the shell; likewise in
// proportion to the first answer once there was one.
constexpr milliseconds kLateReplyLimit{1000};
constexpr int kLateReplyFactor = 10;
constexpr milliseconds kLateReplyCap{6000};
// Sent before the cursor query when the terminal does not tell its size:
// the cursor to the far corner and asked for, then put back.
constexpr std::string_view kSizeQuery =
    "\x1b"
    "7\x1b[999;999H\x1b[6n\x1b"
    "8";

// Removes the first cursor reply "ESC[row;colR" from bytes.
std::optional<CursorPosition> takeCursorReply(std::string& bytes) {
  for (std::size_t start = bytes.find('\x1b'); start != std::string::npos;
       start = bytes.find('\x1b', start + 1)) {
    DecodedKey d = decodeKey(std::string_view(bytes).substr(start), KeyEncoding::Utf8, false, true);
    if (d.kind == DecodedKey::Kind::CursorReply) {
      bytes.erase(start, d.length);
      return d.reply;
    }
  }
  return std::nullopt;
}

}  // namespace

bool CursorQuery::open(bool inputIsTerminal) {
  if (inputIsTerminal && sameDevice(STDIN_FILENO, STDOUT_FILENO)) {
    fd_ = STDIN_FILENO;
    return true;
  }
  const char* name = ttyname(STDOUT_FILENO);
  if (name != nullptr) ownFd_ = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!ownFd_) ownFd_ = UniqueFd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  fd_ = ownFd_.get();
  return fd_ >= 0;
}

bool CursorQuery::ownTerminal(bool inputIsTerminal) const {
  return ownFd_ && !(inputIsTerminal && sameDevice(STDIN_FILENO, fd_));
}

bool CursorQuery::inputPending() const {
  int pending = 0;
  return ioctl(fd_, FIONREAD, &pending) == 0 && pending > 0;
}

milliseconds CursorQuery::replyTimeout() const {
  if (!firstReply_) return kReplyTimeout;
  return std::clamp(*firstReply_ * kReplyTimeoutFactor, kReplyTimeout, kReplyTimeoutCap);
}

milliseconds CursorQuery::lateReplyLimit() const {
  if (!firstReply_) return kLateReplyLimit;
  return std::clamp(*firstReply_ * kLateReplyFactor, kLateReplyLimit, kLateReplyCap);
}

void CursorQuery::noteReply() {
  outstanding_ = false;
  if (!firstReply_) {
    firstReply_ = std::chrono::duration_cast<milliseconds>(Clock::now() - queryTime_);
  }
}

CursorQuery::Answer CursorQuery::ask(std::string_view before, bool askSize) {
  std::string bytes(before);
  if (askSize) bytes += kSizeQuery;
  bytes += kCursorQuery;
  writeAll(STDOUT_FILENO, bytes);
  queryTime_ = Clock::now();
  outstanding_ = true;
  Answer answer;
  bool sizeAsked = askSize;
  std::string& buffer = this->buffer();
  const auto deadline = queryTime_ + replyTimeout();
  for (;;) {
    if (auto reply = takeCursorReply(buffer)) {
      if (sizeAsked) {
        sizeAsked = false;
        answer.farCorner = reply;
        continue;
      }
      noteReply();
      answer.cursor = reply;
      return answer;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return answer;
    if (!waitReadable(fd_, static_cast<int>(left))) continue;
    char chunk[256];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return answer;
    }
  }
}

void CursorQuery::drainLateReply() {
  if (!outstanding_ || fd_ < 0) return;
  std::string& buffer = this->buffer();
  for (;;) {
    if (takeCursorReply(buffer)) {
      noteReply();
      break;
    }
    // Waited for only until the limit; what has already come (during a
    // command, say) is always looked at.
    const auto left =
        std::chrono::duration_cast<milliseconds>(queryTime_ + lateReplyLimit() - Clock::now())
            .count();
    if (!waitReadable(fd_, static_cast<int>(std::max<decltype(left)>(left, 0)))) break;
    char chunk[64];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  queryBytes_.clear();
}

}  // namespace oblimaru
