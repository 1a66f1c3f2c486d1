/*
 * Composes the day log's one-line records: how a command ended, whether a date was recorded, why a
 * run was refused or cannot come. Each log function picks a level and hands writeLine a lambda
 * that builds the text. The file name and commands pass through shown() to become UTF-8, and
 * writeLine then puts the whole line through logSafe before it reaches the log.
 */
#include "driver/day_log.h"

#include <algorithm>
#include <string>

#include "launch/launcher.h"
#include "text/cp932.h"
#include "text/file_name.h"
#include "text/utf8.h"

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
  // The text is built inside the try because conversion and allocation can throw too, which is why
  // callers pass a lambda and not a finished string. An exception leaving this noexcept function
  // would terminate the program.
  try {
    log.write(level, logSafe(make()));
  } catch (...) {
  }
}

// The checker's command line, with the name as a shell takes it back.
std::string seeCheck(const Bytes& file) {
  return "; see: oblimaru-check " + shownFileName(shown(file));
}

}  // namespace

// Keeps printable ASCII and whole UTF-8 sequences and writes other bytes as \xHH. A line feed in a
// command becomes \x0A, so it cannot split the record in two.
std::string logSafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[i++];
      continue;
    }
    const std::size_t length = byte < 0x80 ? 0 : utf8SequenceLength(text.substr(i));
    // C1 controls are C2 80 to C2 9F.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    // A byte that starts no sequence is escaped alone, a C1 control as both its bytes: C2 9B
    // becomes \xC2\x9B. Taking at least 1 keeps the loop moving when the length is 0.
    if (length == 0 || c1) {
      for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k) {
        escape(static_cast<unsigned char>(text[i + k]));
      }
      i += std::max<std::size_t>(length, 1);
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

void logCommandEnded(DayLog& log, const Bytes& file, std::string_view mode, const Bytes& command,
                     const CommandEnd& end) {
  // The number is an exit status or a signal, depending on how, so both must be tested. Exit
  // status 1 and any signal give a warning.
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

namespace oblimaru {

void logRefusedAsRoot(DayLog& log, const Bytes& file, std::string_view mode,
                      std::string_view reason) {
  writeLine(log, DayLog::Level::Warning, [&] {
    return shown(file) + " " + std::string(mode) +
           ": not run as root (error 75): " + std::string(reason);
  });
}

// What text holds depends on the fault: the earliest hour for the two hour faults, the command for
// CommandTooLong; for Created it is not used.
void logDayCannotCome(DayLog& log, const Bytes& file, std::string_view mode, DayFault fault,
                      const Bytes& text) {
  writeLine(log, DayLog::Level::Warning, [&] {
    std::string reason;
    switch (fault) {
      case DayFault::HourTooShort:
        reason = "the earliest hour \"" + shown(text) +
                 "\" is shorter than two characters: the reading stops there (error 5) and no "
                 "command ever runs";
        break;
      // The 528 is 10 * 48 + 48, the share of two ASCII digits: "25" gives 500 + 53 - 528 = 25.
      // Other characters count as well, so "3:" reads as 40. The unsigned casts keep bytes from
      // 80h up positive, and the size test prevents a read past a short text.
      case DayFault::HourOver24: {
        // As the reader reads it: 10 * b1 + b2 - 528 over its first two bytes.
        const int hour = text.size() < 2 ? 0
                                         : 10 * static_cast<unsigned char>(text[0]) +
                                               static_cast<unsigned char>(text[1]) - 528;
        reason = "the earliest hour \"" + shown(text.substr(0, 2)) + "\" reads as " +
                 std::to_string(hour) + ", past 24, so no run is ever due";
        break;
      }
      case DayFault::CommandTooLong:
        reason = "\"" + shown(text) + "\" is longer than " + std::to_string(kMaxCommandBytes) +
                 " bytes and never starts (error 5)";
        break;
      case DayFault::Created:
        reason = "the file did not exist and was created, with no commands";
        break;
    }
    return shown(file) + " " + std::string(mode) + ": " + reason + seeCheck(file);
  });
}

}  // namespace oblimaru
