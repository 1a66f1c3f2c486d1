// The day's record in syslog(3). openlog is called on the first line only and
// without LOG_NDELAY, so a quiet run opens nothing; without LOG_CONS a system
// with no log daemon loses the lines silently. glibc's socket is close-on-exec,
// so no command inherits it.
#include <syslog.h>

#include "driver/day_log.h"

namespace oblimaru {

namespace {

class SyslogDayLog final : public DayLog {
 public:
  ~SyslogDayLog() override {
    if (opened_) closelog();
  }

  void write(Level level, std::string_view line) noexcept override {
    if (!opened_) {
      openlog("oblimaru", LOG_PID, LOG_USER);
      opened_ = true;
    }
    syslog(level == Level::Warning ? LOG_WARNING : LOG_INFO, "%.*s", static_cast<int>(line.size()),
           line.data());
  }

 private:
  bool opened_ = false;
};

}  // namespace

DayLog& systemDayLog() {
  static SyslogDayLog log;
  return log;
}

}  // namespace oblimaru
