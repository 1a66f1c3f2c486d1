// The run sequence: a short list of calls that reads like the run itself.
#include "driver/run.h"

#include <new>
#include <optional>

#include "calendar/calendar.h"
#include "driver/fatal_report.h"
#include "envfile/environment_file.h"
#include "envfile/field_reader.h"
#include "envfile/hour_fault.h"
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

std::string_view modeName(RunMode mode) { return mode == RunMode::RecordFirst ? "LS" : "LJ"; }

// The one warning a run writes when its file's day cannot come by itself:
// the first reason met is noted, any later one is not.
class DayWarning {
 public:
  DayWarning(DayLog& log, const Bytes& fileName) : log_(log), fileName_(fileName) {}
  void note(RunMode mode, DayFault fault, const Bytes& text = {}) {
    if (written_) return;
    written_ = true;
    logDayCannotCome(log_, fileName_, modeName(mode), fault, text);
  }

 private:
  DayLog& log_;
  const Bytes& fileName_;
  bool written_ = false;
};

enum class Reading { GoOn, QuietEnd };

// The run's launcher with each launch noted in the day's record: how the
// command ended, or the error that kept it from starting.
class RecordedLauncher final : public Launcher {
 public:
  RecordedLauncher(const RunServices& services, const Bytes& fileName, RunMode mode,
                   DayWarning& warning)
      : services_(services), fileName_(fileName), mode_(mode), warning_(warning) {}

  CommandEnd launch(Console& console, const Bytes& command) override {
    CommandEnd end;
    try {
      end = services_.launcher.launch(console, command);
    } catch (const RunError& error) {
      logCommandNotStarted(services_.dayLog, fileName_, modeName(mode_), command, error.number());
      if (error.number() == kErrIllegalArgument && command.size() > kMaxCommandBytes) {
        warning_.note(mode_, DayFault::CommandTooLong, command);
      }
      throw;
    }
    logCommandEnded(services_.dayLog, fileName_, modeName(mode_), command, end);
    return end;
  }

 private:
  const RunServices& services_;
  const Bytes& fileName_;
  RunMode mode_;
  DayWarning& warning_;
};

// Opens the environment file and reads it: the last-run date, the earliest
// hour, the entries. Ends quietly when another run holds the file, when today
// is already recorded, or when the earliest hour has not come. Every failure,
// the end of the data included, leaves this function as a RunError.
Reading readEnvironment(EnvironmentFile& file, Clock& clock, RunValues& values,
                        DayWarning& warning) {
  if (!file.open()) return Reading::QuietEnd;  // another run is doing today's work
  values.today = readToday(clock);
  FieldReader& reader = file.reader();
  if (readLastRunText(reader) == readDateText(clock)) return Reading::QuietEnd;
  const int earliestHour = readEarliestHour(reader, values.hourText);
  if (values.today.todayHour < earliestHour) {
    // An hour still to come costs one comparison more; one past 24 never comes.
    if (earliestHour > 24) warning.note(values.mode, DayFault::HourOver24, values.hourText);
    return Reading::QuietEnd;
  }
  readEntries(reader, values.entries);
  return Reading::GoOn;
}

void announceAndLaunch(const RunServices& services, const Bytes& fileName, const RunValues& values,
                       DayWarning& warning) {
  const TodayValues& today = values.today;
  try {
    announceDue(services.console, values.entries, today.todayDayText, today.todayWeekdayName);
  } catch (const RunError& error) {
    // Only a command too long for its announcement fails it with 5.
    for (const ScheduleEntry& entry : values.entries) {
      if (error.number() == kErrIllegalArgument && entry.command.size() > kMaxCommandBytes &&
          dueCount(entry, today.todayDayText, today.todayWeekdayName) > 0) {
        warning.note(values.mode, DayFault::CommandTooLong, entry.command);
        break;
      }
    }
    throw;
  }
  RecordedLauncher launcher(services, fileName, values.mode, warning);
  launchDue(services.console, launcher, values.entries, today.todayDayText, today.todayWeekdayName);
}

// Records the day with the clock's date text at this moment.
void recordDay(const RunServices& services, EnvironmentFile& file, const Bytes& fileName,
               const RunValues& values, DayWarning& warning) {
  const Bytes date = readDateText(services.clock);
  try {
    // A file put at the name while the commands ran is judged as the one
    // read was at the start of the phases.
    file.rewrite(date, values.hourText, values.entries, [&](const Bytes& name) {
      if (!services.refusal) return false;
      const std::optional<OtherWriter> writer = services.refusal(name);
      if (writer) {
        logRefusedAsRoot(services.dayLog, fileName, modeName(values.mode),
                         otherWriterReason(*writer));
      }
      return writer.has_value();
    });
  } catch (const RunError& error) {
    logDateNotRecorded(services.dayLog, fileName, modeName(values.mode), error.number());
    throw;
  }
  logDateRecorded(services.dayLog, fileName, modeName(values.mode), date);
  // A mistyped name creates a file that has no commands, as the system does.
  if (file.foundAbsent()) warning.note(values.mode, DayFault::Created);
}

// As root, a file that anyone else may change is not run: whoever may write
// it, or a directory on its way, may write the commands root would start. A
// file the open refused (a device, a directory...) is neither run nor
// written: the rewrite reports why.
void refuseOthersFile(const RunServices& services, const EnvironmentFile& file,
                      const Bytes& fileName, RunMode mode) {
  if (!services.refusal || !(file.wasOpened() || file.foundAbsent())) return;
  const std::optional<OtherWriter> writer = services.refusal(fileName);
  if (!writer) return;
  logRefusedAsRoot(services.dayLog, fileName, modeName(mode), otherWriterReason(*writer));
  raiseError(kErrPathAccess);
}

// The three phases in the order of the run mode. A failure here is fatal, so
// the phases after the failing one are not run.
void runPhases(const RunServices& services, EnvironmentFile& file, const Bytes& fileName,
               const RunValues& values, DayWarning& warning) {
  refuseOthersFile(services, file, fileName, values.mode);
  if (values.mode == RunMode::LaunchFirst) {
    announceAndLaunch(services, fileName, values, warning);
    recordDay(services, file, fileName, values, warning);
  } else {
    recordDay(services, file, fileName, values, warning);
    announceAndLaunch(services, fileName, values, warning);
  }
}

// Everything after the banner for a named environment file.
void scheduledRun(const RunServices& services, ErrorTrap& trap, const Bytes& fileName,
                  const Bytes& modeWord) {
  RunValues values;
  values.mode = selectRunMode(modeWord);
  EnvironmentFile file(fileName, services.files);
  DayWarning warning(services.dayLog, fileName);
  Reading reading = Reading::GoOn;
  try {
    reading = readEnvironment(file, services.clock, values, warning);
    // The reading stopped after its twentieth group without a failure.
    if (reading == Reading::GoOn) trap.readingEnded();
  } catch (const RunError& error) {
    const ReadingRecord& record = file.reader().record();
    if (record.stage == ReadingStage::Hour && record.hourText &&
        hourFault(*record.hourText) == HourFault::TooShort) {
      warning.note(values.mode, DayFault::HourTooShort, *record.hourText);
    }
    if (!trap.fire(error)) throw;
  }
  file.closeAll();
  if (reading == Reading::QuietEnd) return;
  runPhases(services, file, fileName, values, warning);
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
