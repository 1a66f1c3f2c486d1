#include "envfile/rewrite_format.h"

#include <algorithm>

#include "envfile/field_text.h"
#include "errortrap/memory_size.h"

namespace oblimaru {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

void appendFields(Bytes& out, const std::vector<Bytes>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendValue(out, fields[i]);
  }
}

void appendEntry(Bytes& out, const ScheduleEntry& entry) {
  for (int place = 0; place < entry.markerIndex && place < static_cast<int>(entry.fields.size());
       ++place) {
    appendValue(out, entry.fields[place]);
    out.push_back(',');
  }
  appendValue(out, entry.command);
  out.append(kLineEnd);
}

}  // namespace

std::string_view keptRest(std::string_view rest) { return rest == "\x1A" ? "" : rest; }

Bytes formatEnvironmentFile(std::string_view dateText, const ReadingRecord& reading,
                            std::string_view hourText, const EntryList& entries,
                            std::string_view rest) {
  rest = keptRest(rest);
  Bytes out = formatHead(dateText, reading, hourText, entries, rest.empty(), rest.size());
  out.append(rest);
  return out;
}

Bytes formatHead(std::string_view dateText, const ReadingRecord& reading, std::string_view hourText,
                 const EntryList& entries, bool restIsEmpty, std::size_t room) {
  Bytes out;
  out.reserve(dateText.size() + hourText.size() + room + 64 * entries.size() + 8);
  out.append(dateText);
  out.append(kLineEnd);

  // A field over the limit in field 2 is where the rest begins: it stays
  // field 2. One in field 1 is replaced by the date, and what followed it is
  // field 2 again; with nothing after it, line 2 is the empty hour text.
  const bool overLimit = reading.end == ReadingEnd::ValueError && reading.errorNumber == 5;
  const bool restHoldsField2 =
      overLimit && ((reading.stage == ReadingStage::Hour && !reading.hourText) ||
                    (reading.stage == ReadingStage::LastRun && !restIsEmpty));
  if (!restHoldsField2) {
    appendValue(out, hourText);
    out.append(kLineEnd);
  }

  std::size_t nextEntry = 0;
  for (const GroupRecord& group : reading.groups) {
    if (group.kind == GroupRecord::Kind::Entry) {
      if (nextEntry < entries.size()) appendEntry(out, entries[nextEntry++]);
      continue;
    }
    // The line end after the last field keeps an empty last field a field,
    // and nothing after it closes a cut-off group: it stays cut off.
    appendFields(out, group.fields);
    out.append(kLineEnd);
  }
  for (; nextEntry < entries.size(); ++nextEntry) appendEntry(out, entries[nextEntry]);
  return out;
}

bool needsBackup(const ReadingRecord& reading) {
  if (reading.lastRunText) return reading.lastRunText->size() > 10;
  return reading.stage == ReadingStage::LastRun && reading.end == ReadingEnd::ValueError;
}

bool keepsBackup(const ReadingRecord& reading, std::string_view hourText, const EntryList& entries,
                 std::string_view old) {
  if (needsBackup(reading)) return true;
  // The old file as the rewrite would write it with its own field 1.
  const std::string_view rest =
      old.substr(memorySize(std::min<std::uint64_t>(reading.restOffset, old.size())));
  return formatEnvironmentFile(reading.lastRunText.value_or(Bytes()), reading, hourText, entries,
                               rest) != old;
}

std::optional<Bytes> headKeptAsIs(const ReadingRecord& reading, std::string_view hourText,
                                  const EntryList& entries, RestKind rest) {
  if (needsBackup(reading)) return std::nullopt;
  // A lone Ctrl-Z is dropped: the new file differs. Any other rest is
  // copied as it is, so the files differ exactly where the heads do.
  if (rest == RestKind::LoneCtrlZ) return std::nullopt;
  return formatHead(reading.lastRunText.value_or(Bytes()), reading, hourText, entries,
                    rest == RestKind::Empty);
}

}  // namespace oblimaru
