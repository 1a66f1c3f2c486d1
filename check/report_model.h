// What the checker's report shows, decided once: the file's fields, its
// entries, the groups that gave none, what the reading did not reach, the
// findings and the days. The text and the JSON renderers only lay this out,
// so the two outputs cannot disagree by accident. Texts are UTF-8 as shown
// (file texts converted from code page 932, without their quotes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/analysis.h"
#include "check/preview.h"

namespace oblimaru::check {

struct Counts {
  int errors = 0, warnings = 0, notes = 0;
};
Counts countFindings(const Analysis& analysis);

// Exit status: 2 with errors, 1 with warnings, else 0 (notes do not count).
int exitStatusOf(const Counts& counts);

// A line and a column, both from 1; the column counts bytes.
struct Place {
  std::uint64_t line = 1, column = 1;
};

struct EntryShown {
  std::optional<Place> place;  // of its first field
  std::vector<std::string> selectors;
  std::string when, whenJa;  // the selectors in words
  std::string command;
  Bytes commandBytes;
};

// A group that gave no entry, or one the reading did not reach.
struct GroupShown {
  GroupRecord::Kind kind = GroupRecord::Kind::CutOff;
  std::optional<Place> place;  // of its first field, where the reading placed it
  std::vector<std::string> fields;
  std::optional<std::string> command;  // an entry the reading did not reach
  // Nothing the user meant as a group: the one empty field of a last empty
  // line.
  bool empty = false;
};

// The groups after the place where the reading stopped.
struct NotReadShown {
  std::string reason;  // group-limit, hour-too-short, field-over-limit...
  Place place;
  std::vector<GroupShown> groups;  // the first kUnreachedGroupsKept
  std::uint64_t more = 0;          // groups past those
  std::uint64_t meant = 0;         // groups, not empty, of all of them
};

struct FindingShown {
  FindingKind kind;
  Severity severity;
  std::string id;
  std::optional<Place> place;  // none for the file as a whole
  std::string message, fix, messageJa, fixJa;
  // Findings of this kind past the ones kept, told after the last one kept.
  std::uint64_t more = 0;
};

struct AnnouncementShown {
  std::optional<std::size_t> entry;  // from 1
  std::string command;
  Bytes commandBytes;
  bool launched = false;
};

struct DayShown {
  std::string date, weekday, weekdayJa;
  std::optional<std::string> time;  // not in a calendar
  DayEnd end = DayEnd::Phases;
  std::vector<AnnouncementShown> announced;
  int failure = 0;
  bool recorded = false;
};

struct ReportModel {
  std::string file;       // the name as given, as bytes (not always UTF-8)
  std::string fileShown;  // as messages show names (text/file_name.h)
  std::optional<std::string> lastRun, hourText;
  std::optional<int> earliestHour;
  std::vector<EntryShown> entries;
  std::vector<GroupShown> groupsWithoutEntry;
  std::optional<NotReadShown> notRead;
  std::optional<Place> ctrlZ;  // a Ctrl-Z with bytes after it that are never read
  std::vector<FindingShown> findings;
  std::vector<DayShown> days;
  bool calendar = false;  // --days: each day at its earliest hour, no time shown
  Counts summary;
};

ReportModel reportModel(const std::string& fileName, const Analysis& analysis,
                        const std::vector<DayPreview>& days, bool calendar);

}  // namespace oblimaru::check
