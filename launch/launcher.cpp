/*
 * Checks a command, then gives up the console for one blocking interpreter run and turns a failed
 * start into a raised error; the loop over due entries repeats this through the launcher it is
 * given.
 */
#include "launch/launcher.h"

#include <new>
#include <optional>

#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "launch/due.h"
#include "launch/spawn.h"

namespace oblimaru {

void checkLaunchable(const Bytes& command) {
  // Exactly 124 bytes still pass, 125 raise.
  if (command.size() > kMaxCommandBytes) raiseError(kErrIllegalArgument);
  // exec would cut the command at a NUL and run something other than written.
  if (command.find('\0') != Bytes::npos) raiseError(kErrIllegalArgument);
}

CommandEnd launchCommand(Console& console, const Bytes& command) {
  checkLaunchable(command);

  // Settled before the hand-back, so running out of memory here leaves the console untouched.
  Bytes interpreter;
  try {
    interpreter = comspecValue().value_or(Bytes(defaultInterpreter()));
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
  // An empty command line starts the interpreter interactively.
  const std::optional<std::string_view> commandLine =
      command.empty() ? std::nullopt : std::optional<std::string_view>(command);

  console.handBack();
  const StartResult started = startInterpreter(interpreter, commandLine);
  // startInterpreter is noexcept, so a failed start also gets here; its error is raised only once
  // the console is back.
  console.retake();

  switch (started.outcome) {
    case StartOutcome::Ended:
      return started.end;
    case StartOutcome::NoMemory:
      raiseError(kErrOutOfMemory);
    case StartOutcome::CannotStart:
      break;
  }
  raiseError(kErrIllegalArgument);
}

void launchDue(Console& console, Launcher& launcher, const EntryList& entries,
               std::string_view todayDayText, std::string_view todayWeekdayName) {
  for (const ScheduleEntry& entry : entries) {
    const int count = dueCount(entry, todayDayText, todayWeekdayName);
    // A count of 0 skips the entry; selectors "05" and Monday on Monday the 5th give 2 launches.
    // An error raised here leaves both loops.
    for (int i = 0; i < count; ++i) launcher.launch(console, entry.command);
  }
}

}  // namespace oblimaru
