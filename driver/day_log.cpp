#include "driver/day_log.h"

#include <string>

#include "text/cp932.h"

namespace oblimaru {

namespace {

// A text of the run (the file name, a command) as the journal shows it:
// UTF-8, whatever the locale.
std::string shown(const Bytes& text) {
  if (isAscii(text)) return text;
  Cp932Codec codec;
  return codec.textToTarget(text);
}

std::string commandPart(const Bytes& file, std::string_view mode, const Bytes& command) {
  return shown(file) + " " + std::string(mode) + " \"" + shown(command) + "\": ";
}

// The record must never end a run: a line that cannot be made is lost.
template <typename Make>
void writeLine(DayLog& log, DayLog::Level level, Make make) noexcept {
  try {
    log.write(level, make());
  } catch (...) {
  }
}

}  // namespace

void logCommandEnded(DayLog& log, const Bytes& file, std::string_view mode, const Bytes& command,
                     const CommandEnd& end) {
  const bool clean = end.how == CommandEnd::How::Exited && end.number == 0;
  writeLine(log, clean ? DayLog::Level::Info : DayLog::Level::Warning, [&] {
    return commandPart(file, mode, command) +
           (end.how == CommandEnd::How::Exited ? "exit status " : "ended by signal ") +
           std::to_string(end.number);
  });
}

void logCommandNotStarted(DayLog& log, const Bytes& file, std::string_view mode,
                          const Bytes& command, int errorNumber) {
  writeLine(log, DayLog::Level::Warning, [&] {
    return commandPart(file, mode, command) + "not started (error " + std::to_string(errorNumber) +
           ")";
  });
}

void logDateRecorded(DayLog& log, const Bytes& file, std::string_view mode, const Bytes& date) {
  writeLine(log, DayLog::Level::Info,
            [&] { return shown(file) + " " + std::string(mode) + ": date " + date + " recorded"; });
}

void logDateNotRecorded(DayLog& log, const Bytes& file, std::string_view mode, int errorNumber) {
  writeLine(log, DayLog::Level::Warning, [&] {
    return shown(file) + " " + std::string(mode) + ": date not recorded (error " +
           std::to_string(errorNumber) + ")";
  });
}

}  // namespace oblimaru
