/*
 * Turns the bytes of one environment file and the platform's facts about it into findings with
 * hints, and puts file text and selectors into words for messages. analyze has the bytes read
 * first, then an Examiner walks that reading and fills in the findings, the places of the entries
 * and the counts of findings left out. The file-wide pass has to come first, because it sets the
 * UTF-8 and UTF-16 flags by which later passes hold back findings. Selectors are compared as code
 * page 932 bytes while messages are UTF-8, so shown and cp932ToUtf8 stand between the two.
 */
#include "check/analysis.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "calendar/calendar.h"
#include "check/platform.h"
#include "envfile/field_text.h"
#include "envfile/hour_fault.h"
#include "errortrap/memory_size.h"
#include "gen/command_word.h"
#include "text/cp932.h"
#include "text/file_form.h"
#include "text/utf8.h"

namespace oblimaru::check {

namespace {

using enum FindingKind;

constexpr std::size_t kMaxCommandBytes = 124;  // what the launcher takes

// The parameter is unsigned so that a byte such as 0x8F gives \x8F; a negative char would be
// widened to a longer number. Four characters and the closing null fit the buffer.
std::string hex(unsigned char b) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", b);
  return text;
}

// The seven weekday names as UTF-8 writes them, Sunday first: a file saved in
// UTF-8 holds these where the user meant a weekday.
constexpr std::array<std::string_view, 7> kUtf8WeekdayNames = {
    "\xE6\x97\xA5", "\xE6\x9C\x88", "\xE7\x81\xAB", "\xE6\xB0\xB4",
    "\xE6\x9C\xA8", "\xE9\x87\x91", "\xE5\x9C\x9F"};

// Both sides of the text comparison are two digits, so it orders them like numbers: 00 falls below
// 01, and 32 to 39 lie above 31.
bool isDayText(std::string_view s) {
  return s.size() == 2 && s[0] >= '0' && s[0] <= '3' && s[1] >= '0' && s[1] <= '9' && s >= "01" &&
         s <= "31";
}

// An exact match on the code page 932 bytes. The result counts from Sunday as 0, and -1 means no
// weekday, so callers test the sign before they use it as an index.
int weekdayIndex(std::string_view s) {
  for (std::size_t i = 0; i < WeekdayNames.size(); ++i) {
    if (s == WeekdayNames[i]) return static_cast<int>(i);
  }
  return -1;
}

bool allDigits(std::string_view s) {
  // all_of holds for an empty text, so emptiness is ruled out first; the callers may then take it
  // that there is a digit to read.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why a selector never matches, and what to write instead.
struct Hint {
  std::string reason, reasonJa, fix, fixJa;
};

// Weekday words people write: English abbreviations and names (any case), and
// the Japanese names with 曜 or 曜日 after the one character.
int weekdayOfWord(std::string_view s) {
  static constexpr std::array<std::string_view, 7> kEnglish = {
      "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::size_t i = 0; i < 7; ++i) {
    // At least three letters, and a beginning of the full name: mon, tues and thursday match,
    // while mo and mondays do not.
    if (lower.size() >= 3 && kEnglish[i].starts_with(lower)) return static_cast<int>(i);
    const std::string_view name = WeekdayNames[i];
    // 曜 is 97 6A, 日 93 FA.
    if (s.starts_with(name) && (s.substr(2) == "\x97\x6A" || s.substr(2) == "\x97\x6A\x93\xFA")) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The first case that fits wins, so a new one must stand before those that would also catch its
// text. selector is the value as read; raw is what was typed, and is empty when the field's place
// is not known.
Hint hintFor(std::string_view selector, std::string_view raw) {
  auto weekdayHint = [&](int day, std::string_view why, std::string_view whyJa) {
    const std::string name = cp932ToUtf8(WeekdayNames[static_cast<std::size_t>(day)]).out;
    return Hint{std::string(why), std::string(whyJa), "Write " + name + ".",
                name + " と書いてください。"};
  };
  for (std::size_t i = 0; i < kUtf8WeekdayNames.size(); ++i) {
    // Both forms are compared because the reading drops some bytes, such as lone lead bytes, so a
    // UTF-8 weekday may survive whole in the raw bytes alone.
    if (raw == kUtf8WeekdayNames[i] || selector == kUtf8WeekdayNames[i]) {
      return weekdayHint(static_cast<int>(i), "this weekday is written in UTF-8",
                         "この曜日は UTF-8 で書かれています");
    }
  }
  if (const int day = weekdayOfWord(selector); day >= 0) {
    return weekdayHint(day, "a weekday is one character: 日 月 火 水 木 金 土",
                       "曜日は一文字です: 日 月 火 水 木 金 土");
  }
  if (selector.empty()) {
    return {"it is empty (an empty line, or a comma at the end of a line, gives an empty field)",
            "空のフィールドです（空行や行末のコンマは空のフィールドになります）",
            "Remove the empty line or the comma.", "空行かコンマを取り除いてください。"};
  }
  if (selector == "\x81\x96") {
    return {"the full-width asterisk is no marker", "全角の＊は区切りの * ではありません",
            "Write the marker as the half-width *.", "* は半角で書いてください。"};
  }
  if (allDigits(selector)) {
    // Four digits at most go to stoi, so it cannot overflow. A longer number becomes 99, which
    // passes by the two hints for a real day and ends at the last one.
    const int n = selector.size() <= 4 ? std::stoi(std::string(selector)) : 99;
    if (selector.size() == 1 && n >= 1) {
      return {"a day is written with two digits", "日付は 2 桁で書きます",
              "Write 0" + std::string(selector) + ".",
              "0" + std::string(selector) + " と書いてください。"};
    }
    // Reached by a number with too many zeros: 005 gives 5 and the advice to write 05. 0, 00 and
    // 32 fall through to the next hint.
    if (n >= 1 && n <= 31) {
      char two[4];
      std::snprintf(two, sizeof two, "%02d", n);
      return {"a day is exactly two digits", "日付はちょうど 2 桁です",
              "Write " + std::string(two) + ".", std::string(two) + " と書いてください。"};
    }
    return {"no month has such a day", "その日付のある月はありません", "Write a day from 01 to 31.",
            "01 から 31 までの日付を書いてください。"};
  }
  const std::string_view trimmed = trimBlanks(selector);
  // The hint is given just when removing the blanks would make a valid selector, so a quoted " 05
  // " gets it and a quoted " abc " goes on to the general one.
  if (trimmed != selector && (isDayText(trimmed) || weekdayIndex(trimmed) >= 0)) {
    return {"the blanks inside the quotes are part of it", "引用符の中の空白も値の一部です",
            "Write it without blanks or quotes.", "空白や引用符なしで書いてください。"};
  }
  // Full-width digits ０ to ９ are 82 4F to 82 58.
  if (selector.size() == 4 && selector[0] == '\x82' && selector[2] == '\x82') {
    const auto d1 = static_cast<unsigned char>(selector[1]) - 0x4F;
    const auto d2 = static_cast<unsigned char>(selector[3]) - 0x4F;
    if (d1 <= 9 && d2 <= 9) {
      const std::string two{static_cast<char>('0' + d1), static_cast<char>('0' + d2)};
      return {"full-width digits are not a day", "全角の数字は日付になりません",
              "Write " + two + " in half-width digits.", "半角で " + two + " と書いてください。"};
    }
  }
  return {"a selector is a day 01 to 31 or a weekday 日 月 火 水 木 金 土",
          "セレクタは 01 から 31 の日付か、日 月 火 水 木 金 土 の曜日です",
          "Write a day such as 05 or a weekday such as 月.",
          "05 のような日付か、月 のような曜日を書いてください。"};
}

std::string number(std::uint64_t n) { return std::to_string(n); }

// The raw bytes of a field, less the separator that ended it and the quotes
// and blanks around it: what the user typed there.
std::string_view rawOf(const FileReading& reading, const FieldSpan& field) {
  // The span ends after the separator, so the cut below begins with the comma or line end and then
  // reaches the closing quote.
  std::string_view raw = std::string_view(reading.bytes)
                             .substr(memorySize(field.start), memorySize(field.end - field.start));
  while (!raw.empty() && (raw.back() == ',' || raw.back() == '\r' || raw.back() == '\n' ||
                          raw.back() == ' ' || raw.back() == '"')) {
    raw.remove_suffix(1);
  }
  while (!raw.empty() && (raw.front() == '"' || raw.front() == ' ')) raw.remove_prefix(1);
  return raw;
}

// Walks one finished reading and writes what it finds into the same Analysis that holds the
// reading. It keeps references, so the Analysis and the facts must outlive it, and run is meant to
// be called once, since the counters and entry places are not reset.
class Examiner {
 public:
  Examiner(Analysis& analysis, const FileFacts& facts)
      : a_(analysis), r_(analysis.reading), facts_(facts) {}

  void run() {
    fileWide();
    hour();
    lastRun();
    lineEnds();
    drops();
    groups();
    stops();
    // The sort must be stable: findings at the same offset stay in the order of the calls above,
    // which keeps the file-wide ones at offset 0 ahead of others there.
    std::stable_sort(a_.findings.begin(), a_.findings.end(),
                     [](const Finding& x, const Finding& y) { return x.offset < y.offset; });
  }

 private:
  // Past kKeptOfAKind findings of one kind, the rest are counted, not kept.
  void add(FindingKind kind, std::uint64_t offset, std::vector<std::string> args = {}) {
    // The counter rises for findings that are not kept as well, so once the limit is reached every
    // later one of that kind goes to the count.
    if (kept_[static_cast<std::size_t>(kind)]++ >= kKeptOfAKind) {
      ++a_.more[kind];
      return;
    }
    a_.findings.push_back({kind, offset, std::move(args)});
  }
  // For occurrences the reading counted but stored no place for. With a count of 12 and 5 stored
  // offsets, 7 are added here and the 5 go through add.
  void addUnkept(FindingKind kind, std::uint64_t count) {
    if (count > 0) a_.more[kind] += count;
  }
  const FieldSpan* field(std::size_t i) const {
    return i < r_.fields.size() ? &r_.fields[i] : nullptr;
  }
  // Gives the fallback offset when the reading has no field i, as when the data ends early, so a
  // finding still has a place to point at.
  std::uint64_t startOf(std::size_t i, std::uint64_t otherwise) const {
    const FieldSpan* f = field(i);
    return f ? f->start : otherwise;
  }
  std::uint64_t lineOf(std::uint64_t offset) const { return r_.lines.positionOf(offset).line; }

  void fileWide() {
    for (const WritableBy& w : facts_.writable) {
      add(WritableByOthers, 0, {w.path, w.who, w.fix, w.whoJa});
    }
    // readableByJa is dereferenced on the strength of readableBy alone, so whoever fills the facts
    // must set the two together.
    if (facts_.readableBy) {
      add(ReadableByOthers, 0, {*facts_.readableBy, *facts_.readableByJa, facts_.readableFix});
    }
    if (facts_.lockHolder)
      add(LockHeld, 0, {number(static_cast<std::uint64_t>(*facts_.lockHolder))});
    if (facts_.nameAsRead) add(WindowsNameSplit, 0, {shown(*facts_.nameAsRead)});

    // The form is judged on the bytes before the Ctrl-Z, where there is one; what stands after it
    // must not make the file look like UTF-8 or UTF-16.
    const std::string_view data =
        std::string_view(r_.bytes).substr(0, memorySize(r_.ctrlZ.value_or(r_.bytes.size())));
    const FileForm form = fileFormOf(data);
    if (form.utf16) {
      utf16_ = true;
      add(Utf16, 0);
    } else if (form.byteOrderMark) {
      add(ByteOrderMark, 0);
    }
    // Well-formed UTF-8 that holds a character beyond ASCII, the byte-order
    // mark counted as one: the first such character is shown.
    if (form.utf8 && (form.byteOrderMark || form.firstMultiByte)) {
      utf8_ = true;
      const std::size_t start = form.byteOrderMark ? 0 : *form.firstMultiByte;
      const std::string_view rest = data.substr(start);
      add(Utf8, start, {std::string(rest.substr(0, utf8SequenceLength(rest)))});
    }
  }

  void hour() {
    const ReadingRecord& rec = r_.record();
    if (!rec.hourText) {
      // With no hour text, a finding is due just when the hour field itself was refused. It may
      // have no span of its own, and then the end of the first field serves as its place.
      if (rec.end == ReadingEnd::ValueError && rec.stage == ReadingStage::Hour) {
        add(FieldOverLimit, startOf(1, r_.fields.empty() ? 0 : r_.fields[0].end));
      }
      return;
    }
    const Bytes& text = *rec.hourText;
    const std::uint64_t at = startOf(1, 0);
    // The two errors are the run's own rule: it warns of them in the day's record.
    const HourFault fault = hourFault(text);
    // Leaving here when no hour was read is what allows earliestHour to be dereferenced below.
    if (fault == HourFault::TooShort || !r_.run.earliestHour) {
      add(HourTooShort, at, {shown(text)});
      return;
    }
    const int hour = *r_.run.earliestHour;
    const bool digits = text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9';
    // One chain, so an hour gets at most one finding and the graver comes first: an hour of 24
    // with minutes after it is reported as Hour24 and not for its minutes.
    if (fault == HourFault::Over24) {
      add(HourOver24, at, {digits ? text.substr(0, 2) : shown(text) + " (" + number(hour) + ")"});
    } else if (hour == 24) {
      add(Hour24, at);
    } else if (!digits) {
      add(HourNotDigits, at, {shown(text), std::to_string(hour)});
    } else if (text.size() > 2) {
      add(HourMinutesIgnored, at, {shown(text), std::to_string(hour)});
    }
  }

  void lastRun() {
    const auto& text = r_.record().lastRunText;
    if (!text || utf16_) return;
    // Tests the shape alone, ten bytes with dashes after the fourth and seventh: 2026-99-99 passes
    // as a date here.
    const bool date = text->size() == 10 && (*text)[4] == '-' && (*text)[7] == '-' &&
                      allDigits(text->substr(0, 4)) && allDigits(text->substr(5, 2)) &&
                      allDigits(text->substr(8, 2));
    // Dropped line feeds get their own finding from lineEnds. A first field spoiled by them, or by
    // a byte-order mark, is not reported again as a bad date.
    const bool lfOnly = r_.dropped(DroppedByte::LineFeed).count > 0;
    if (!date && !text->empty() && !lfOnly && !text->starts_with("\xEF\xBB\xBF")) {
      add(LastRunNotDate, startOf(0, 0), {shown(*text)});
    }
  }

  void lineEnds() {
    const DropTally& lf = r_.dropped(DroppedByte::LineFeed);
    if (lf.count > 0) add(LfOnly, lf.offsets.front(), {number(lf.count)});
    const FieldTally& t = r_.fieldTally;
    if (t.crCrLf > 0) add(CrCrLf, t.crCrLfAt, {number(t.crCrLf)});
  }

  void drops() {
    const DropTally& nuls = r_.dropped(DroppedByte::Nul);
    // In a UTF-8 file the lone lead bytes come from the encoding, which fileWide has already
    // reported, so listing them would bury that one cause.
    if (!utf8_) {
      const DropTally& lone = r_.dropped(DroppedByte::LoneLeadByte);
      for (const std::uint64_t offset : lone.offsets) {
        add(LoneLeadByte, offset, {hex(static_cast<unsigned char>(r_.bytes[memorySize(offset)]))});
      }
      addUnkept(LoneLeadByte, lone.count - lone.offsets.size());
    }
    if (nuls.count > 0 && !utf16_) add(NulBytes, nuls.offsets.front(), {number(nuls.count)});
    const FieldTally& t = r_.fieldTally;
    for (const FieldSpan& f : t.firstQuotedOverLines) {
      // The end is one past the field's last byte, so one is taken off to get the line on which
      // the field closes and not the one after it.
      add(QuoteOverLineEnd, f.start, {number(lineOf(f.end - 1))});
    }
    addUnkept(QuoteOverLineEnd, t.quotedOverLines - t.firstQuotedOverLines.size());
  }

  void groups() {
    // next runs over the reading's flat list of fields while the loop runs over groups, so every
    // branch must move it by exactly the fields its group took, or all later findings point at
    // wrong places.
    std::size_t next = 2;  // fields 1 and 2 come first
    std::size_t entry = 0;
    const auto& groups = r_.record().groups;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const GroupRecord& group = groups[g];
      if (group.kind == GroupRecord::Kind::Entry) {
        const ScheduleEntry& e = r_.entries()[entry];
        EntryPlace place{entry++, {}};
        // The bound is inclusive because the command is no part of e.fields: for 05, * and a
        // command, two fields give three spans, and next moves by three.
        for (std::size_t k = 0; k <= e.fields.size(); ++k) {
          if (const FieldSpan* f = field(next + k)) place.fields.push_back(*f);
        }
        next += e.fields.size() + 1;
        // Must run before the push_back below: nextFieldValue takes the number of stored places
        // plus one to be the entry under examination.
        examineEntry(e, place, field(next));
        a_.entryPlaces.push_back(std::move(place));
        continue;
      }
      const std::uint64_t at = startOf(next, r_.record().restOffset);
      next += group.fields.size();
      if (group.kind == GroupRecord::Kind::Incomplete) {
        add(ThirtyWithoutMarker, at, {number(lineOf(startOf(next, r_.record().restOffset)))});
      } else if (r_.record().end == ReadingEnd::DataEnd) {
        // Cut off by the end of the data. One empty field (a last empty
        // line) is nothing the user meant as a group.
        if (!group.fields.empty() && group.fields.back() == "*") {
          // next has already moved past the group, so next - 1 is its last field, the marker
          // itself.
          add(MarkerWithoutCommand, startOf(next - 1, at));
        } else if (!(group.fields.size() == 1 && group.fields[0].empty())) {
          add(UnfinishedGroup, at);
        }
      }
    }
  }

  void examineEntry(const ScheduleEntry& e, const EntryPlace& place, const FieldSpan* after) {
    // The marker counts from 1 and follows the selectors: with 05, 月 and * it is 3, which leaves
    // two selectors, and place 2 is the marker's.
    const std::size_t selectors = static_cast<std::size_t>(e.markerIndex - 1);
    // If a span is missing, no place is used at all: offsets become 0, the line comparisons are
    // skipped and the hints get no raw text.
    const bool placed = place.fields.size() == e.fields.size() + 1;
    auto at = [&](std::size_t k) { return placed ? place.fields[k].start : 0; };
    const std::uint64_t markerLine = placed ? lineOf(at(selectors)) : 0;
    bool anyMatches = false, swallowed = false;
    std::vector<std::size_t> never;
    for (std::size_t k = 0; k < selectors; ++k) {
      const Bytes& s = e.fields[k];
      if (isDayText(s) || weekdayIndex(s) >= 0) {
        anyMatches = true;
        continue;
      }
      // A first field that is no selector, on a line above the marker, looks like an entry whose
      // own marker was left out. One MissingMarker then stands for it, and the other bad fields
      // above the marker's line are not listed singly.
      if (placed && lineOf(at(k)) < markerLine && k == 0) swallowed = true;
      if (!(swallowed && placed && lineOf(at(k)) < markerLine)) never.push_back(k);
    }
    if (swallowed) add(MissingMarker, at(0), {number(markerLine)});
    for (std::size_t n = 0; n < never.size(); ++n) {
      const std::size_t k = never[n];
      const std::string_view raw = placed ? rawOf(r_, place.fields[k]) : std::string_view();
      const Hint hint = hintFor(e.fields[k], raw);
      // When no selector matches, the first bad one carries the finding that the entry never runs
      // and the rest are plain SelectorNeverMatches. For mon and tue that is mon; for 05 and tue
      // the entry still runs, so tue gets the plain finding.
      const bool neverRuns = !anyMatches && !swallowed && n == 0;
      add(neverRuns ? EntryNeverRuns : SelectorNeverMatches, at(k),
          {shown(e.fields[k]), hint.reason, hint.fix, hint.fixJa, hint.reasonJa});
    }
    for (std::size_t k = 0; k < selectors; ++k) {
      const Bytes& s = e.fields[k];
      if (!isDayText(s) && weekdayIndex(s) < 0) continue;
      // Looks back over the fields before k, so the repeat is reported and not the first use. For
      // 31 and 31 the first gives DayNotEveryMonth and the second SelectorTwice.
      if (std::find(e.fields.begin(), e.fields.begin() + static_cast<std::ptrdiff_t>(k), s) !=
          e.fields.begin() + static_cast<std::ptrdiff_t>(k)) {
        add(SelectorTwice, at(k), {shown(s)});
      } else if (s == "29" || s == "30" || s == "31") {
        add(DayNotEveryMonth, at(k), {s});
      }
    }
    const std::uint64_t commandAt = placed ? place.fields.back().start : 0;
    if (e.command.size() > kMaxCommandBytes) {
      add(CommandTooLong, commandAt, {number(e.command.size())});
    } else if (e.command.empty()) {
      add(EmptyCommand, commandAt);
    }
    if (placed && after) {
      const FieldSpan& c = place.fields.back();
      // An unquoted command that ends at a comma and is followed by something other than a marker
      // was probably meant to hold that comma. The finding points at the comma, the last byte of
      // the span.
      const bool endsAtComma =
          !c.quoted && c.end > c.start && r_.bytes[memorySize(c.end - 1)] == ',';
      const Bytes nextValue = nextFieldValue();
      if (endsAtComma && nextValue != "*") {
        add(CommandCutByComma, c.end - 1, {nextValue.empty() ? "\"\"" : shown(nextValue)});
      }
    }
  }

  // The value of the field that begins the group after the current entry.
  Bytes nextFieldValue() const {
    // The groups are walked in order; the next group's first field is either
    // the next entry's first field or the next other group's.
    std::size_t entry = 0;
    const auto& groups = r_.record().groups;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const bool isEntry = groups[g].kind == GroupRecord::Kind::Entry;
      if (isEntry) ++entry;
      // entry counts from 1 here, so it also serves as the index of the next entry: with two
      // places stored the current entry is the third, and entries()[3] is the fourth.
      if (isEntry && entry == a_.entryPlaces.size() + 1) {
        if (g + 1 >= groups.size()) break;
        const GroupRecord& n = groups[g + 1];
        if (n.kind == GroupRecord::Kind::Entry) return r_.entries()[entry].fields.front();
        return n.fields.empty() ? Bytes() : n.fields.front();
      }
    }
    // After the last group the text may go on in groups the run did not reach, and the first of
    // those shows what followed the comma.
    if (!r_.unreached.empty() && !r_.unreached.front().group.fields.empty()) {
      return r_.unreached.front().group.fields.front();
    }
    return "*";  // nothing follows on: no cut to report
  }

  void stops() {
    const ReadingRecord& rec = r_.record();
    if (rec.end == ReadingEnd::ValueError && rec.stage == ReadingStage::Entries) {
      add(FieldOverLimit, rec.restOffset);
    }
    if (rec.end == ReadingEnd::ValueError && rec.stage == ReadingStage::LastRun) {
      add(FieldOverLimit, 0);
    }
    if (rec.end == ReadingEnd::GroupLimit) {
      const std::uint64_t meant = r_.unreachedMeant;
      if (meant > 0) add(MoreThanTwentyGroups, rec.restOffset, {number(meant - 1)});
    }
    // A Ctrl-Z as the very last byte ends the file in the usual way and is not reported. In ten
    // bytes with it at offset 6, three bytes after it go unread.
    if (r_.ctrlZ && *r_.ctrlZ + 1 < r_.bytes.size()) {
      add(CtrlZBeforeEnd, *r_.ctrlZ, {number(r_.bytes.size() - *r_.ctrlZ - 1)});
    }
  }

  Analysis& a_;
  const FileReading& r_;
  const FileFacts& facts_;
  bool utf8_ = false, utf16_ = false;
  // Indexed by kind in add, so WindowsNameSplit must stay the last kind; one placed after it would
  // index beyond the array.
  std::array<std::uint64_t, static_cast<std::size_t>(WindowsNameSplit) + 1> kept_{};
};

}  // namespace

std::string shown(std::string_view bytes) {
  auto control = [](unsigned char b) { return b < 0x20 || b == 0x7F; };
  std::string out = "\"";
  out.reserve(bytes.size() + 2);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (control(b)) {
      out += b == '\r' ? "\\r" : b == '\n' ? "\\n" : b == '\t' ? "\\t" : hex(b);
      ++i;
      continue;
    }
    // The characters up to the next control byte that begins one (a lead
    // byte takes the byte after it whatever it is), converted as one run.
    std::size_t end = i;
    while (end < bytes.size() && !control(static_cast<unsigned char>(bytes[end]))) {
      // Stepping over both bytes of a character keeps its second byte from being taken for a
      // control byte. A lead byte at the very end counts as one.
      end += isLeadByte(bytes[end]) && end + 1 < bytes.size() ? 2 : 1;
    }
    std::string_view run = bytes.substr(i, end - i);
    while (!run.empty()) {
      // The conversion stops at the first character it cannot map. That character is then written
      // as \xNN and removed, so the loop moves on in each round and ends.
      const Conversion c = cp932ToUtf8(run);
      out += c.out;
      run.remove_prefix(c.converted);
      if (run.empty()) break;
      // A character without a mapping, as its bytes.
      const std::size_t width = isLeadByte(run[0]) && run.size() > 1 ? 2 : 1;
      for (std::size_t k = 0; k < width; ++k) out += hex(static_cast<unsigned char>(run[k]));
      run.remove_prefix(width);
    }
    i = end;
  }
  return out + "\"";
}

std::optional<Bytes> nameAsCommandLineReads(std::string_view name) {
  const bool blank = name.find_first_of(" \t") != std::string_view::npos;
  const Bytes quoted = " \"" + Bytes(name) + "\"";
  const Bytes read = splitCommandTail(blank ? quoted : " " + Bytes(name))[1];
  // Inside a quotation every character is ordinary: the reader gives the
  // name itself, upper-cased by its own rule.
  if (read == splitCommandTail(quoted)[1]) return std::nullopt;
  return read;
}

std::optional<std::string> selectorWords(std::string_view selector, bool japanese) {
  if (isDayText(selector)) {
    const int day = std::stoi(std::string(selector));
    if (japanese) return std::to_string(day) + "日";
    // 11, 12 and 13 take th although they end in 1, 2 and 3; 21, 22, 23 and 31 follow their last
    // digit.
    const char* suffix = (day % 10 == 1 && day != 11)   ? "st"
                         : (day % 10 == 2 && day != 12) ? "nd"
                         : (day % 10 == 3 && day != 13) ? "rd"
                                                        : "th";
    return "the " + std::to_string(day) + suffix;
  }
  static constexpr std::array<std::string_view, 7> kDays = {
      "Sundays", "Mondays", "Tuesdays", "Wednesdays", "Thursdays", "Fridays", "Saturdays"};
  const int w = weekdayIndex(selector);
  if (w < 0) return std::nullopt;
  if (!japanese) return std::string(kDays[static_cast<std::size_t>(w)]);
  return cp932ToUtf8(selector).out + "曜日";
}

Analysis analyze(Bytes bytes, const FileFacts& facts) {
  Analysis analysis{readFile(std::move(bytes)), {}, {}, {}};
  // The Examiner is a temporary that refers to the local analysis, and it is gone before the
  // analysis is returned.
  Examiner(analysis, facts).run();
  return analysis;
}

}  // namespace oblimaru::check
