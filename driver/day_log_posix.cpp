// The day's record for the system log: datagrams to /dev/log in the form
// syslog(3) sends ("<PRI>Mmm dd hh:mm:ss oblimaru[PID]: line", facility
// user). The socket is made and connected on the first line only, so a quiet
// run opens nothing; when it cannot be made or connected, or a send fails for
// any reason but a full queue, the log is given up for the rest of the run
// (syslog(3) would make a socket and connect again for every line), and the
// lines are lost silently, as without a log daemon. The socket is non-blocking,
// so a log daemon that has stopped reading cannot hold a login up, and
// close-on-exec, so no command inherits it.
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/day_log.h"
#include "sys/fd_posix.h"

namespace oblimaru {

namespace {

constexpr const char* kLogSocket = "/dev/log";
constexpr int kFacilityUser = 1 << 3;
constexpr int kPriorityWarning = 4;
constexpr int kPriorityInfo = 6;

class SyslogDayLog final : public DayLog {
 public:
  void write(Level level, std::string_view line) noexcept override {
    if (state_ == State::GivenUp) return;
    if (state_ == State::Closed && !connectLog()) {
      state_ = State::GivenUp;
      return;
    }
    try {
      const std::string datagram = format(level, line);
      const ssize_t sent = retryOnEintr(
          [&] { return ::send(socket_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL); });
      // A full queue loses this line only; anything else ends the log.
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
        state_ = State::GivenUp;
        socket_.reset();
      }
    } catch (...) {
      // No memory for the line: it is lost, as the interface allows.
    }
  }

 private:
  enum class State { Closed, Connected, GivenUp };

  bool connectLog() {
    socket_ = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket_) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kLogSocket, sizeof address.sun_path - 1);
    if (retryOnEintr([&] {
          return ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address),
                           sizeof address);
        }) != 0) {
      socket_.reset();
      return false;
    }
    pid_ = ::getpid();
    state_ = State::Connected;
    return true;
  }

  // The header as syslog(3) writes it: the priority, the local time with the
  // C locale's month names, the ident and the process id.
  std::string format(Level level, std::string_view line) const {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char header[96];
    const int priority =
        kFacilityUser | (level == Level::Warning ? kPriorityWarning : kPriorityInfo);
    const int length =
        std::snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d oblimaru[%ld]: ", priority,
                      kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec, static_cast<long>(pid_));
    std::string datagram(header, static_cast<std::size_t>(length > 0 ? length : 0));
    datagram.append(line);
    return datagram;
  }

  UniqueFd socket_;
  State state_ = State::Closed;
  pid_t pid_ = 0;
};

}  // namespace

DayLog& systemDayLog() {
  static SyslogDayLog log;
  return log;
}

}  // namespace oblimaru
