// What a run would do at a given moment: run() itself, given a console that
// records what it prints, a clock fixed at the moment, a launcher that records
// the commands (refusing what the real one refuses) and a store that serves the
// bytes already read and writes nothing. Nothing is locked, probed, launched
// or written, and the preview cannot disagree with the run.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "check/file_reading.h"
#include "envfile/store/file_fault.h"
#include "text/bytes.h"

namespace oblimaru::check {

enum class DayEnd {
  Phases,             // the run goes on past the reading (announces, launches, records)
  AlreadyRecorded,    // line 1 holds the day's date: a quiet end
  BeforeEarliestHour  // the hour is lower than the earliest hour: a quiet end
};

// The entry of an announcement that no entry's due occurrence accounts for.
inline constexpr std::size_t kNoEntry = std::numeric_limits<std::size_t>::max();

struct DayPreview {
  TodayValues today;
  ClockReading moment;
  DayEnd end = DayEnd::Phases;
  std::vector<Bytes> announced;  // each announcement's command, as the run printed it
  // The entry (index into the reading's entries) of each announcement: the
  // n-th announcement is the n-th due occurrence in file order.
  std::vector<std::size_t> entryOf;
  std::vector<Bytes> launched;  // each command the run launched, in order
  int failure = 0;              // the number of the fatal report that ends the run, 0 if none
  bool recorded = false;        // the rewrite records the date
};

// The run on `fileName` (command word 1), holding the reading's bytes, with
// command word 2 `modeWord`, at `moment`. With firstRunOfDay, a line 1 that
// holds the moment's own date is read as the day before's (see previewDays).
DayPreview previewDay(const FileReading& reading, const Bytes& fileName, const ClockReading& moment,
                      const Bytes& modeWord, bool firstRunOfDay = false);

// N days from the moment's date on, each as the day's first run at the
// earliest hour (00:00 when the hour is 0 or below or was never read,
// 23:59:59.50 for 24 and above). For the day whose date line 1 holds, the
// run is given the file with line 1's date set to the day before (the same
// length, in the same place): a first run finds the day before's date there.
std::vector<DayPreview> previewDays(const FileReading& reading, const Bytes& fileName,
                                    const ClockReading& from, int days, const Bytes& modeWord);

// The day's earliest hour as a moment of `day`: 00:00 when the hour is 0 or
// below or was never read, 23:59:59.50 for 24 and above.
ClockReading atEarliestHour(const ClockReading& day, std::optional<int> earliestHour);

// What --at names: a whole moment ("YYYY-MM-DD HH:MM[:SS]", or with a T
// between date and time), a day ("YYYY-MM-DD": at the file's earliest hour,
// as a calendar runs it), or a time of today ("HH:MM[:SS]").
struct AtMoment {
  std::optional<ClockReading> moment, date, time;
};
std::optional<AtMoment> parseAt(std::string_view text);
ClockReading momentOf(const AtMoment& at, const ClockReading& now, std::optional<int> earliestHour);

// The number of the fatal report a run on `fileName` ends with when the
// file cannot be opened (`fault`; `fileExists` whether something is at the
// name): run() itself over a store whose every open fails so, so that the
// number is the run's own mapping.
int runErrorOnOpen(const Bytes& fileName, FileFault fault, bool fileExists,
                   const ClockReading& moment, const Bytes& modeWord);

// "YYYY-MM-DD HH:MM[:SS]" as a local moment; nullopt for anything else or a
// date that does not exist.
std::optional<ClockReading> parseMoment(std::string_view text);

}  // namespace oblimaru::check
