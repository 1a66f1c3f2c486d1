// The JSON renderer of the report model, through nlohmann::json: every string
// escaped, the output UTF-8 whatever the texts hold.
#include <nlohmann/json.hpp>

#include "check/report.h"

namespace oblimaru::check {

namespace {

using Json = nlohmann::ordered_json;

// Two lowercase digits for each byte, the high half first.
std::string hexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte of 0x80 or above would be negative and index outside kDigits.
    // As unsigned, 0x8C splits into 8 and 12 and gives "8c".
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The words are output that programs read, so they must stay as they are when an enumerator is
// renamed. "entry" does occur, for unread groups. The empty string is reached only by a value
// outside the three kinds.
const char* groupKindWord(GroupRecord::Kind kind) {
  switch (kind) {
    case GroupRecord::Kind::Entry:
      return "entry";
    case GroupRecord::Kind::Incomplete:
      return "incomplete";
    case GroupRecord::Kind::CutOff:
      return "cut-off";
  }
  return "";
}

const char* endWord(DayEnd end) {
  return end == DayEnd::Phases            ? "runs"
         : end == DayEnd::AlreadyRecorded ? "already-recorded"
                                          : "before-earliest-hour";
}

// Without a place both keys are left out, unlike the absent texts of optionalText(), which are
// written as null.
void placeInto(Json& object, const std::optional<Place>& place) {
  if (!place) return;
  object["line"] = place->line;
  object["column"] = place->column;
}

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// The command key appears only where the model set one, which for unread groups means the ones of
// kind Entry.
Json group(const GroupShown& g) {
  Json out = {{"kind", groupKindWord(g.kind)}, {"fields", g.fields}};
  if (g.command) out["command"] = *g.command;
  return out;
}

// Invalid UTF-8 becomes U+FFFD; no byte is passed through raw.
std::string dumped(const Json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

// An ordered_json keeps its keys in the order they are first set, so moving a block here moves its
// key in the output. No ReportStyle comes in: the wording is the English one, and empty groups
// stay.
std::string renderJson(const ReportModel& m) {
  Json out;
  out["file"] = m.file;
  out["fileBytes"] = hexBytes(m.file);
  out["lastRun"] = optionalText(m.lastRun);
  out["hourText"] = optionalText(m.hourText);
  out["earliestHour"] = m.earliestHour ? Json(*m.earliestHour) : Json();
  Json entries = Json::array();
  for (std::size_t i = 0; i < m.entries.size(); ++i) {
    const EntryShown& e = m.entries[i];
    // Counted from 1, the same number an announcement gives as its "entry".
    Json entry = {{"index", i + 1}};
    placeInto(entry, e.place);
    entry["selectors"] = e.selectors;
    entry["when"] = e.when;
    entry["command"] = e.command;
    entry["commandBytes"] = hexBytes(e.commandBytes);
    entries.push_back(std::move(entry));
  }
  out["entries"] = std::move(entries);
  Json groups = Json::array();
  for (const GroupShown& g : m.groupsWithoutEntry) groups.push_back(group(g));
  out["groupsWithoutEntry"] = std::move(groups);
  // One key serves both causes, and groups the reading did not reach take precedence over a
  // Ctrl-Z. The Ctrl-Z object carries an empty groups array, so readers find the same shape, and
  // null says that neither applies.
  if (m.notRead) {
    Json notRead = {{"reason", m.notRead->reason}};
    placeInto(notRead, m.notRead->place);
    Json unread = Json::array();
    for (const GroupShown& g : m.notRead->groups) unread.push_back(group(g));
    notRead["groups"] = std::move(unread);
    if (m.notRead->more > 0) notRead["more"] = m.notRead->more;
    out["notRead"] = std::move(notRead);
  } else if (m.ctrlZ) {
    Json notRead = {{"reason", "ctrl-z"}};
    placeInto(notRead, m.ctrlZ);
    notRead["groups"] = Json::array();
    out["notRead"] = std::move(notRead);
  } else {
    out["notRead"] = nullptr;
  }
  Json findings = Json::array();
  for (const FindingShown& f : m.findings) {
    Json finding = {{"id", f.id}, {"severity", severityWord(f.severity)}};
    placeInto(finding, f.place);
    finding["message"] = f.message;
    finding["fix"] = f.fix;
    if (f.more > 0) finding["more"] = f.more;
    findings.push_back(std::move(finding));
  }
  out["findings"] = std::move(findings);
  Json days = Json::array();
  for (const DayShown& d : m.days) {
    Json day = {{"date", d.date}, {"weekday", d.weekday}};
    if (d.time) day["time"] = *d.time;
    day["end"] = endWord(d.end);
    Json announced = Json::array();
    for (const AnnouncementShown& a : d.announced) {
      // The entry is null for an announcement that no entry's due occurrence accounts for.
      announced.push_back({{"entry", a.entry ? Json(*a.entry) : Json()},
                           {"command", a.command},
                           {"commandBytes", hexBytes(a.commandBytes)},
                           {"launched", a.launched}});
    }
    day["announced"] = std::move(announced);
    day["failure"] = d.failure;
    day["recorded"] = d.recorded;
    days.push_back(std::move(day));
  }
  out["days"] = std::move(days);
  out["summary"] = {
      {"errors", m.summary.errors}, {"warnings", m.summary.warnings}, {"notes", m.summary.notes}};
  return dumped(out);
}

std::string renderJsonField(const std::string& name, const std::string& text) {
  Json out;
  out[name] = text;
  return dumped(out);
}

// A null `fileName` leaves out both file keys; otherwise the name is given as text and, since that
// text may have replaced bytes, in hex as well.
std::string renderJsonError(const std::string& message, const std::string* fileName) {
  Json out;
  if (fileName != nullptr) {
    out["file"] = *fileName;
    out["fileBytes"] = hexBytes(*fileName);
  }
  out["error"] = {{"message", message}};
  return dumped(out);
}

}  // namespace oblimaru::check
