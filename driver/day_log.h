// The record of each day that launches: one line per command (the file, the
// mode, the command and how it ended) and one when the date is recorded, for
// the system log. A quiet run records nothing, so a log that opens its
// connection on the first line costs the quiet run nothing.
#pragma once

#include <string_view>

#include "launch/command_end.h"
#include "text/bytes.h"

namespace oblimaru {

class DayLog {
 public:
  enum class Level { Info, Warning };
  virtual ~DayLog() = default;
  // One finished line in UTF-8. Never throws; a log that cannot take the line
  // loses it.
  virtual void write(Level level, std::string_view line) noexcept = 0;
};

// The system log (POSIX: syslog(3), ident "oblimaru"; Windows: the event
// log, source "oblimaru"), opened on the first line.
DayLog& systemDayLog();

// The lines, as the run writes them: `file` is the name the run was given,
// `mode` "LJ" or "LS", `command` the Shift-JIS command line (shown in UTF-8).
//   daily.env LJ "echo a": exit status 0
//   daily.env LJ "sleep 9": ended by signal 15
//   daily.env LJ "x...": not started (error 5)
//   daily.env LJ: date 2024-05-06 recorded
//   daily.env LJ: date not recorded (error 61)
void logCommandEnded(DayLog& log, const Bytes& file, std::string_view mode, const Bytes& command,
                     const CommandEnd& end);
void logCommandNotStarted(DayLog& log, const Bytes& file, std::string_view mode,
                          const Bytes& command, int errorNumber);
void logDateRecorded(DayLog& log, const Bytes& file, std::string_view mode, const Bytes& date);
void logDateNotRecorded(DayLog& log, const Bytes& file, std::string_view mode, int errorNumber);

}  // namespace oblimaru
