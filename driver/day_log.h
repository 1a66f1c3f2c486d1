// The record of each day that launches: one line per command (the file, the
// mode, the command and how it ended) and one when the date is recorded, for
// the system log. A quiet run records nothing, so a log that opens its
// connection on the first line costs the quiet run nothing.
#pragma once

#include <string>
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

// A file a run as root refuses (kErrPathAccess): `reason` names the component and
// who else may change it (otherWriterReason).
//   daily.env LJ: not run as root (error 75): /srv/day is writable by others
void logRefusedAsRoot(DayLog& log, const Bytes& file, std::string_view mode,
                      std::string_view reason);

// Why a file's day cannot come by itself, for the one warning a run writes
// of it, which points to oblimaru-check:
//   daily.env LJ: the earliest hour "7" is shorter than two characters: the
//     reading stops there (error 5) and no command ever runs; see:
//     oblimaru-check daily.env
enum class DayFault {
  HourTooShort,    // `text` the hour text
  HourOver24,      // `text` the hour text
  CommandTooLong,  // `text` the command
  Created,         // the run created the file; `text` unused
};
void logDayCannotCome(DayLog& log, const Bytes& file, std::string_view mode, DayFault fault,
                      const Bytes& text);

// What a log line may hold, whatever its fields held: UTF-8 with every
// control character (C0, DEL and C1, U+0080 to U+009F) and every byte that is
// not part of a valid UTF-8 sequence written as \xHH, each byte on its own,
// so no field can end the line or forge another. Everything else, the
// backslash included, is unchanged; text made safe stays as it is.
std::string logSafe(std::string_view text);

}  // namespace oblimaru
