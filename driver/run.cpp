// The run sequence: a short list of calls that reads like the run itself.
#include "driver/run.h"

#include <new>

#include "calendar/calendar.h"
#include "envfile/environment_file.h"
#include "envfile/field_reader.h"
#include "errortrap/error_trap.h"
#include "gen/command_word.h"
#include "launch/due.h"
#include "launch/launcher.h"

namespace oblimaru {

namespace {

// What the run holds between its steps; everything starts empty.
struct RunValues {
  RunMode mode = RunMode::LaunchFirst;
  TodayValues today;
  Bytes hourText;
  EntryList entries;
};

enum class Reading { GoOn, QuietEnd };

// Opens the environment file and reads it: the last-run date, the earliest
// hour, the entries. Ends quietly when another run holds the file, when today
// is already recorded, or when the earliest hour has not come. Every failure,
// the end of the data included, leaves this function as a RunError.
Reading readEnvironment(EnvironmentFile& file, RunValues& values) {
  if (!file.open()) return Reading::QuietEnd;  // another run is doing today's work
  values.today = readToday();
  FieldReader& reader = file.reader();
  if (readLastRunText(reader) == readDateText()) return Reading::QuietEnd;
  if (values.today.todayHour < readEarliestHour(reader, values.hourText)) {
    return Reading::QuietEnd;
  }
  readEntries(reader, values.entries);
  return Reading::GoOn;
}

void announceAndLaunch(Console& console, Launcher& launcher, const RunValues& values) {
  announceDue(console, values.entries, values.today.todayDayText, values.today.todayWeekdayName);
  launchDue(console, launcher, values.entries, values.today.todayDayText,
            values.today.todayWeekdayName);
}

// The three phases in the order of the run mode. A failure here is fatal, so
// the phases after the failing one are not run.
void runPhases(Console& console, Launcher& launcher, EnvironmentFile& file,
               const RunValues& values) {
  if (values.mode == RunMode::LaunchFirst) {
    announceAndLaunch(console, launcher, values);
    rewriteEnvironmentFile(file, values.hourText, values.entries);
  } else {
    rewriteEnvironmentFile(file, values.hourText, values.entries);
    announceAndLaunch(console, launcher, values);
  }
}

// Everything after the banner for a named environment file.
void scheduledRun(Console& console, Launcher& launcher, ErrorTrap& trap, const Bytes& fileName,
                  const Bytes& modeWord) {
  RunValues values;
  values.mode = selectRunMode(modeWord);
  EnvironmentFile file(fileName);
  Reading reading = Reading::GoOn;
  try {
    reading = readEnvironment(file, values);
    // The reading stopped after its twentieth group without a failure.
    if (reading == Reading::GoOn) trap.readingEnded();
  } catch (const RunError& error) {
    if (!trap.fire(error)) throw;
  }
  file.closeAll();
  if (reading == Reading::QuietEnd) return;
  runPhases(console, launcher, file, values);
}

}  // namespace

RunMode selectRunMode(const Bytes& modeWord) {
  RunMode mode = RunMode::LaunchFirst;
  if (modeWord == "LJ") mode = RunMode::LaunchFirst;
  if (modeWord == "LS") mode = RunMode::RecordFirst;
  return mode;
}

void printBanner(Console& console) {
  console.setForegroundColor(4);
  console.printText("OBLIMARU ");
  console.setForegroundColor(3);
  console.printText("For MS-DOS Ver.1.95 By HOZU");
  console.setForegroundColor(2);
  console.printLine("  Support and bug reports: see README.md ");
  console.setForegroundColor(7);
}

int run(Console& console, Launcher& launcher) {
  console.takeOver();
  ErrorTrap trap;
  trap.arm();
  try {
    const Bytes fileName = commandWord(1);
    const Bytes modeWord = commandWord(2);
    printBanner(console);
    if (fileName.empty()) {
      showUsage(console);
    } else {
      scheduledRun(console, launcher, trap, fileName, modeWord);
    }
  } catch (const RunError& error) {
    reportFatal(console, error);
  } catch (const std::bad_alloc&) {
    reportFatal(console, RunError(14));  // the storage for texts is used up
  } catch (const InputEnded&) {
    // Redirected input has ended: an ordinary end, nothing more printed.
  }
  console.handBack();
  return 0;
}

}  // namespace oblimaru
