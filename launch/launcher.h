// The command launcher: runs each due occurrence's command through the command
// interpreter, one after another, with the screen handed to it.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/console.h"
#include "envfile/schedule_entry.h"
#include "launch/command_end.h"
#include "text/bytes.h"

namespace oblimaru {

// What the run launches its commands through. The program passes an
// InterpreterLauncher; a test or a preview of the day passes one that only
// records.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Runs one command line and returns how it ended; raises a RunError when
  // it cannot be run.
  virtual CommandEnd launch(Console& console, const Bytes& command) = 0;
};

// The longest command line the interpreter's command tail can take: 127 bytes
// less "/C" and its space.
inline constexpr std::size_t kMaxCommandBytes = 124;

// Raises kErrIllegalArgument for a command no interpreter can be given: longer than 124
// bytes, or holding a NUL byte (no argument can carry one). Every launcher
// calls it first, so one that only records refuses what the run refuses.
void checkLaunchable(const Bytes& command);

// Runs one command line through the interpreter and returns when it has ended.
//
// checkLaunchable comes first: the screen is not handed back for a command it
// refuses. Otherwise the interpreter is the platform's COMSPEC (looked up anew
// each time; see comspecValue) or its default interpreter, given the command,
// or nothing at all for an empty command (interactive). How the platform
// passes the command (its switch, its character set) is startInterpreter's.
// The console is handed back before the start and taken back after it,
// whether or not the start succeeded. How the command ended (its exit status
// or signal) is returned for the day's record; the run does not act on it.
// Raises kErrOutOfMemory when the interpreter cannot be started for lack of memory or
// of processes, kErrIllegalArgument when it cannot be started for any other reason.
CommandEnd launchCommand(Console& console, const Bytes& command);

// The launcher of the program: launchCommand for every command.
class InterpreterLauncher final : public Launcher {
 public:
  CommandEnd launch(Console& console, const Bytes& command) override {
    return launchCommand(console, command);
  }
};

// For each entry in file order, runs its command dueCount times in a row: the
// n-th launch is the n-th line announceDue printed. Raises the error of the
// first launch that fails; nothing after it is launched.
void launchDue(Console& console, Launcher& launcher, const EntryList& entries,
               std::string_view todayDayText, std::string_view todayWeekdayName);

}  // namespace oblimaru
