// What a run would do at a given moment: the run's own sequence (today
// already recorded, the earliest hour, the announcements, the launches, the
// rewrite) over what the reading gave, with the calendar and the due test the
// run uses. Nothing is locked, launched or written.
//
// previewDay follows run() step by step. Once run() takes its clock, launcher,
// file store and console as services, it becomes run() itself with a clock set
// to the moment, a recording launcher and a store that never writes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "check/file_reading.h"
#include "driver/run.h"

namespace oblimaru::check {

enum class DayEnd {
  Phases,             // the run announces, launches and records
  AlreadyRecorded,    // line 1 holds the day's date: a quiet end
  BeforeEarliestHour  // the hour is lower than the earliest hour: a quiet end
};

struct DayPreview {
  TodayValues today;
  ClockReading moment;
  DayEnd end = DayEnd::Phases;
  std::vector<std::size_t> announced;  // the entry of each announcement line, in order
  std::vector<std::size_t> launched;   // the entry of each launch, in order
  int failure = 0;        // the error that ends the phases (the fatal report), 0 if none
  bool recorded = false;  // the rewrite records the date
};

// The run at `moment`. With firstRunOfDay, line 1 is taken as another day's
// date (the calendar's assumption for each day).
DayPreview previewDay(const FileReading& reading, const ClockReading& moment, RunMode mode,
                      bool firstRunOfDay = false);

// N days from the moment's date on, each at its earliest hour (00:00 when the
// hour is 0 or below or was never read, 23:59:59.50 for 24 and above), as the
// day's first run.
std::vector<DayPreview> previewDays(const FileReading& reading, const ClockReading& from, int days,
                                    RunMode mode);

// "YYYY-MM-DD HH:MM[:SS]" as a local moment; nullopt for anything else or a
// date that does not exist.
std::optional<ClockReading> parseMoment(std::string_view text);

}  // namespace oblimaru::check
