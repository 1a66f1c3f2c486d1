/*
 * Turns the analysis of a file and its previewed days into the ReportModel that the text and JSON
 * renderers both lay out, so that neither has to go back to the reading. Byte offsets become lines
 * and columns, and file texts become displayable ones, with the raw bytes of commands kept beside
 * them. reportModel() sets the file name and the calendar flag before it calls the add functions,
 * because addFindings() puts the name into its messages and addDays() reads the flag. The summary
 * is counted from the analysis, not from the model's list of findings.
 */
#include "check/report_model.h"

#include <cstdio>

#include "check/platform.h"
#include "text/file_name.h"

namespace oblimaru::check {

namespace {

using enum FindingKind;

// These kinds concern the file as a whole, so addFindings() gives them no place and they print
// without line and column. A new kind of that sort has to be added here, or it is placed at its
// offset.
bool fileWide(FindingKind kind) {
  return kind == WritableByOthers || kind == ReadableByOthers || kind == LockHeld ||
         kind == WindowsNameSplit;
}

// A file text as shown, without the quotes shown() puts around it.
std::string plain(std::string_view bytes) {
  // Cuts one character from each end, which is right only as long as shown() puts a quote at both.
  std::string s = shown(bytes);
  return s.substr(1, s.size() - 2);
}

Place placeOf(const Analysis& a, std::uint64_t offset) {
  const TextPosition p = a.reading.lines.positionOf(offset);
  return {p.line, p.column};
}

// The selectors of an entry in words: "every day", "the 5th and the 20th".
std::string selectorsInWords(const ScheduleEntry& e, bool japanese) {
  // markerIndex counts from 1, so 1 means that no selector stands before the marker. Otherwise
  // fields 0 to markerIndex - 2 are the selectors: at 3, the loop below takes fields 0 and 1.
  if (e.markerIndex == 1) return japanese ? "毎日" : "every day";
  std::vector<std::string> words;
  for (int k = 0; k + 1 < e.markerIndex; ++k) {
    const auto w = selectorWords(e.fields[static_cast<std::size_t>(k)], japanese);
    // A selector that selectorWords() has no words for is shown as it stands in the file, in
    // quotes, after "never".
    words.push_back(w ? *w
                      : (japanese ? "一致しない " : "never ") +
                            shown(e.fields[static_cast<std::size_t>(k)]));
  }
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // In English "and" comes before the last of several and commas between the others, as in "a, b
    // and c"; Japanese has the same mark throughout.
    if (i > 0) out += japanese ? "、" : (i + 1 == words.size() ? " and " : ", ");
    out += words[i];
  }
  return out;
}

// Why the reading did not reach the rest, as a stable word.
const char* stopWord(const ReadingRecord& r) {
  switch (r.end) {
    case ReadingEnd::GroupLimit:
      return "group-limit";
    case ReadingEnd::ValueError:
      // A value error counts as a short hour only if it came at the hour stage with the hour's
      // text already recorded; any other one is a field over the limit. stopReason() compares
      // these words, and the JSON prints them as they are.
      return r.stage == ReadingStage::Hour && r.hourText ? "hour-too-short" : "field-over-limit";
    case ReadingEnd::DataEnd:
      return "data-end";
    default:
      return "read-failure";
  }
}

// The name arrives in CP932. The English word is found by its position in WeekdayNames, so kDays
// must keep that order; a name not found there comes back in Japanese.
std::string weekdayWord(const TodayValues& t, bool japanese) {
  std::string ja = cp932ToUtf8(t.todayWeekdayName).out;
  if (japanese) return ja + "曜日";
  static constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  for (std::size_t i = 0; i < WeekdayNames.size(); ++i) {
    if (t.todayWeekdayName == WeekdayNames[i]) return kDays[i];
  }
  return ja;
}

std::string timeText(const ClockReading& c) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", c.hour, c.minute, c.second);
  std::string out = text;
  // Hundredths appear only when they are not zero: 07:00:00, but 23:59:59.50. They can decide a
  // day, since with an earliest hour of 7 a run at 06:59:59.50 goes on and one at 06:59:59.49 does
  // not.
  if (c.hundredths != 0) {
    std::snprintf(text, sizeof text, ".%02d", c.hundredths);
    out += text;
  }
  return out;
}

// Exactly one field, without bytes, as a last empty line leaves it; two empty fields do not count.
bool isEmptyGroup(const GroupRecord& g) { return g.fields.size() == 1 && g.fields[0].empty(); }

std::vector<std::string> plainFields(const std::vector<Bytes>& fields) {
  std::vector<std::string> out;
  out.reserve(fields.size());
  for (const Bytes& f : fields) out.push_back(plain(f));
  return out;
}

void addEntries(ReportModel& m, const Analysis& a) {
  const FileReading& r = a.reading;
  for (std::size_t i = 0; i < r.entries().size(); ++i) {
    const ScheduleEntry& e = r.entries()[i];
    EntryShown shownEntry;
    // An entry without a recorded place is still listed, under the file name alone.
    if (i < a.entryPlaces.size() && !a.entryPlaces[i].fields.empty()) {
      shownEntry.place = placeOf(a, a.entryPlaces[i].fields.front().start);
    }
    for (int k = 0; k + 1 < e.markerIndex; ++k) {
      shownEntry.selectors.push_back(plain(e.fields[static_cast<std::size_t>(k)]));
    }
    shownEntry.when = selectorsInWords(e, false);
    shownEntry.whenJa = selectorsInWords(e, true);
    shownEntry.command = plain(e.command);
    shownEntry.commandBytes = e.command;
    m.entries.push_back(std::move(shownEntry));
  }
}

// The groups of the reading that gave no entry, each placed at its first
// field: fields 1 and 2 come first, then each group's fields (an entry's
// command counts as one more).
void addGroupsWithoutEntry(ReportModel& m, const Analysis& a) {
  const FileReading& r = a.reading;
  std::size_t field = 2;
  std::size_t entry = 0;
  for (const GroupRecord& g : r.record().groups) {
    if (g.kind == GroupRecord::Kind::Entry) {
      // The n-th group of kind Entry must be the n-th of entries(), as `entry` moves on only here.
      // For "*,daily" right after the hour, `field` goes from 2 to 4, the start of the next group.
      // A wrong step here would misplace every later group.
      field += r.entries()[entry++].fields.size() + 1;
      continue;
    }
    GroupShown shownGroup;
    shownGroup.kind = g.kind;
    if (field < r.fields.size()) shownGroup.place = placeOf(a, r.fields[field].start);
    shownGroup.fields = plainFields(g.fields);
    // An incomplete group is never marked empty, so the text report cannot skip it.
    shownGroup.empty = g.kind == GroupRecord::Kind::CutOff && isEmptyGroup(g);
    m.groupsWithoutEntry.push_back(std::move(shownGroup));
    field += g.fields.size();
  }
}

void addNotRead(ReportModel& m, const Analysis& a) {
  const FileReading& r = a.reading;
  if (r.unreachedCount > 0) {
    NotReadShown n;
    n.reason = stopWord(r.record());
    n.place = placeOf(a, r.record().restOffset);
    for (const UnreachedGroup& g : r.unreached) {
      GroupShown shownGroup;
      shownGroup.kind = g.group.kind;
      shownGroup.fields = plainFields(g.group.fields);
      if (g.group.kind == GroupRecord::Kind::Entry) shownGroup.command = plain(g.group.command);
      shownGroup.empty = isEmptyGroup(g.group);
      n.groups.push_back(std::move(shownGroup));
    }
    // Only some unread groups may be kept, while the count covers them all: 12 counted and 10 kept
    // leave 2.
    n.more = r.unreachedCount - r.unreached.size();
    n.meant = r.unreachedMeant;
    m.notRead = std::move(n);
  }
  // A Ctrl-Z that is the file's last byte hides nothing and is not reported: at offset 40 of 41
  // bytes, 40 + 1 is not below 41.
  if (r.ctrlZ && *r.ctrlZ + 1 < r.bytes.size()) m.ctrlZ = placeOf(a, *r.ctrlZ);
}

// The fixes name the file as the user gave it.
void addFindings(ReportModel& m, const Analysis& a) {
  for (std::size_t i = 0; i < a.findings.size(); ++i) {
    const Finding& f = a.findings[i];
    const FindingRule& rule = ruleOf(f.kind);
    // The values are matched to FindingShown's members by position, so a change of order there
    // must be followed here. The last one, `more`, is filled in below.
    FindingShown s{f.kind,
                   rule.severity,
                   std::string(rule.id),
                   std::nullopt,
                   fillIn(rule.message, f.args, m.file),
                   fillIn(rule.fix, f.args, m.file),
                   fillIn(rule.messageJa, f.args, m.file),
                   fillIn(rule.fixJa, f.args, m.file),
                   0};
    if (!fileWide(f.kind)) s.place = placeOf(a, f.offset);
    m.findings.push_back(std::move(s));
  }
  // The findings past the ones kept of a kind are told after the last one kept.
  for (const auto& [kind, more] : a.more) {
    // Searches from the end, so the count lands on the last kept finding of its kind and its line
    // follows that one. If none was kept, the count shows only in the summary.
    for (std::size_t i = m.findings.size(); i-- > 0;) {
      if (m.findings[i].kind == kind) {
        m.findings[i].more = more;
        break;
      }
    }
  }
}

void addDays(ReportModel& m, const Analysis& a, const std::vector<DayPreview>& days) {
  for (const DayPreview& d : days) {
    DayShown day;
    day.date = d.today.todayDateText;
    day.weekday = weekdayWord(d.today, false);
    day.weekdayJa = weekdayWord(d.today, true);
    if (!m.calendar) day.time = timeText(d.moment);
    day.end = d.end;
    for (std::size_t k = 0; k < d.announced.size(); ++k) {
      AnnouncementShown an;
      // entryOf runs parallel to `announced`. The index becomes a number from 1, matching the
      // numbered entries in the report.
      if (d.entryOf[k] != kNoEntry) an.entry = d.entryOf[k] + 1;
      an.command = plain(d.announced[k]);
      an.commandBytes = d.announced[k];
      // Launches follow the order of the announcements and end at the first that fails, so the
      // count alone tells: with three announced and one launched, only k = 0 is true.
      an.launched = k < d.launched.size();
      day.announced.push_back(std::move(an));
    }
    day.failure = d.failure;
    day.recorded = d.recorded;
    m.days.push_back(std::move(day));
  }
  (void)a;
}

}  // namespace

// Adds one for each finding kept and then the number of those past the limit, by their rule's
// severity: 5 errors kept and 3 more give 8.
Counts countFindings(const Analysis& analysis) {
  Counts c;
  auto count = [&](Severity s, std::uint64_t n) {
    (s == Severity::Error     ? c.errors
     : s == Severity::Warning ? c.warnings
                              : c.notes) += static_cast<int>(n);
  };
  for (const Finding& f : analysis.findings) count(f.severity(), 1);
  for (const auto& [kind, more] : analysis.more) count(ruleOf(kind).severity, more);
  return c;
}

// The worst severity decides, and notes alone leave the status at 0.
int exitStatusOf(const Counts& c) { return c.errors > 0 ? 2 : c.warnings > 0 ? 1 : 0; }

ReportModel reportModel(const std::string& fileName, const Analysis& a,
                        const std::vector<DayPreview>& days, bool calendar) {
  ReportModel m;
  m.file = fileName;
  m.fileShown = shownFileName(fileName);
  m.calendar = calendar;
  const ReadingRecord& rec = a.reading.record();
  if (rec.lastRunText) m.lastRun = plain(*rec.lastRunText);
  if (rec.hourText) m.hourText = plain(*rec.hourText);
  m.earliestHour = a.reading.run.earliestHour;
  addEntries(m, a);
  addGroupsWithoutEntry(m, a);
  addNotRead(m, a);
  addFindings(m, a);
  addDays(m, a, days);
  m.summary = countFindings(a);
  return m;
}

}  // namespace oblimaru::check
