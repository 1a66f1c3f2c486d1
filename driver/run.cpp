// The run sequence: a short list of calls that reads like the run itself.
#include "driver/run.h"

#include <new>

#include "calendar/calendar.h"
#include "driver/fatal_report.h"
#include "envfile/environment_file.h"
#include "envfile/field_reader.h"
#include "errortrap/error_number.h"
#include "errortrap/error_trap.h"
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

std::string_view modeName(RunMode mode) { return mode == RunMode::RecordFirst ? "LS" : "LJ"; }

// The run's launcher with each launch noted in the day's record: how the
// command ended, or the error that kept it from starting.
class RecordedLauncher final : public Launcher {
 public:
  RecordedLauncher(const RunServices& services, const Bytes& fileName, RunMode mode)
      : services_(services), fileName_(fileName), mode_(modeName(mode)) {}

  CommandEnd launch(Console& console, const Bytes& command) override {
    CommandEnd end;
    try {
      end = services_.launcher.launch(console, command);
    } catch (const RunError& error) {
      logCommandNotStarted(services_.dayLog, fileName_, mode_, command, error.number());
      throw;
    }
    logCommandEnded(services_.dayLog, fileName_, mode_, command, end);
    return end;
  }

 private:
  const RunServices& services_;
  const Bytes& fileName_;
  std::string_view mode_;
};

// Opens the environment file and reads it: the last-run date, the earliest
// hour, the entries. Ends quietly when another run holds the file, when today
// is already recorded, or when the earliest hour has not come. Every failure,
// the end of the data included, leaves this function as a RunError.
Reading readEnvironment(EnvironmentFile& file, Clock& clock, RunValues& values) {
  if (!file.open()) return Reading::QuietEnd;  // another run is doing today's work
  values.today = readToday(clock);
  FieldReader& reader = file.reader();
  if (readLastRunText(reader) == readDateText(clock)) return Reading::QuietEnd;
  if (values.today.todayHour < readEarliestHour(reader, values.hourText)) {
    return Reading::QuietEnd;
  }
  readEntries(reader, values.entries);
  return Reading::GoOn;
}

void announceAndLaunch(const RunServices& services, const Bytes& fileName,
                       const RunValues& values) {
  const TodayValues& today = values.today;
  announceDue(services.console, values.entries, today.todayDayText, today.todayWeekdayName);
  RecordedLauncher launcher(services, fileName, values.mode);
  launchDue(services.console, launcher, values.entries, today.todayDayText, today.todayWeekdayName);
}

// Records the day with the clock's date text at this moment.
void recordDay(const RunServices& services, EnvironmentFile& file, const Bytes& fileName,
               const RunValues& values) {
  const Bytes date = readDateText(services.clock);
  try {
    file.rewrite(date, values.hourText, values.entries);
  } catch (const RunError& error) {
    logDateNotRecorded(services.dayLog, fileName, modeName(values.mode), error.number());
    throw;
  }
  logDateRecorded(services.dayLog, fileName, modeName(values.mode), date);
}

// The three phases in the order of the run mode. A failure here is fatal, so
// the phases after the failing one are not run.
void runPhases(const RunServices& services, EnvironmentFile& file, const Bytes& fileName,
               const RunValues& values) {
  if (values.mode == RunMode::LaunchFirst) {
    announceAndLaunch(services, fileName, values);
    recordDay(services, file, fileName, values);
  } else {
    recordDay(services, file, fileName, values);
    announceAndLaunch(services, fileName, values);
  }
}

// Everything after the banner for a named environment file.
void scheduledRun(const RunServices& services, ErrorTrap& trap, const Bytes& fileName,
                  const Bytes& modeWord) {
  RunValues values;
  values.mode = selectRunMode(modeWord);
  EnvironmentFile file(fileName, services.files);
  Reading reading = Reading::GoOn;
  try {
    reading = readEnvironment(file, services.clock, values);
    // The reading stopped after its twentieth group without a failure.
    if (reading == Reading::GoOn) trap.readingEnded();
  } catch (const RunError& error) {
    if (!trap.fire(error)) throw;
  }
  file.closeAll();
  if (reading == Reading::QuietEnd) return;
  runPhases(services, file, fileName, values);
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

int run(const RunServices& services) {
  Console& console = services.console;
  console.takeOver();
  ErrorTrap trap;
  trap.arm();
  try {
    const Bytes fileName = services.commandWord(1);
    const Bytes modeWord = services.commandWord(2);
    printBanner(console);
    if (fileName.empty()) {
      showUsage(console);
    } else {
      scheduledRun(services, trap, fileName, modeWord);
    }
  } catch (const RunError& error) {
    reportFatal(console, error);
  } catch (const std::bad_alloc&) {
    reportFatal(console, RunError(kErrOutOfStringSpace));  // the storage for texts is used up
  } catch (const InputEnded&) {
    // Redirected input has ended: an ordinary end, nothing more printed.
  }
  console.handBack();
  return 0;
}

}  // namespace oblimaru
