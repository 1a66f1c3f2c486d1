#include "check/report.h"

#include <cstdio>

#include "gen/cp932.h"

namespace oblimaru::check {

namespace {

using enum FindingKind;

bool fileWide(FindingKind kind) {
  return kind == WritableByOthers || kind == ReadableByOthers || kind == LockHeld ||
         kind == WindowsNameSplit;
}

const char* severityWord(Severity s) {
  return s == Severity::Error ? "error" : s == Severity::Warning ? "warning" : "note";
}

std::string paint(const ReportStyle& style, const char* sgr, const std::string& text) {
  if (!style.colour) return text;
  return std::string("\x1b[") + sgr + "m" + text + "\x1b[0m";
}

const char* severityColour(Severity s) {
  return s == Severity::Error ? "1;31" : s == Severity::Warning ? "1;35" : "1;36";
}

std::string tr(const ReportStyle& style, const char* en, const char* ja) {
  return style.japanese ? ja : en;
}

std::string placeOf(const std::string& fileName, const Analysis& a, std::uint64_t offset) {
  const TextPosition p = a.reading.lines.positionOf(offset);
  return fileName + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}

// The selectors of an entry in words: "every day", "the 5th and the 20th".
std::string selectorsInWords(const ScheduleEntry& e, bool japanese) {
  if (e.markerIndex == 1) return japanese ? "毎日" : "every day";
  std::vector<std::string> words;
  for (int k = 0; k + 1 < e.markerIndex; ++k) {
    const auto w = selectorWords(e.fields[static_cast<std::size_t>(k)], japanese);
    words.push_back(w ? *w
                      : (japanese ? "一致しない " : "never ") +
                            shown(e.fields[static_cast<std::size_t>(k)]));
  }
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += japanese ? "、" : (i + 1 == words.size() ? " and " : ", ");
    out += words[i];
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", b);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string hexBytes(std::string_view bytes) {
  std::string out;
  char two[3];
  for (const char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    out += two;
  }
  return out;
}

// A file text for JSON: shown() without its quotes.
std::string plain(std::string_view bytes) {
  std::string s = shown(bytes);
  return s.substr(1, s.size() - 2);
}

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

// Why the reading did not reach the rest, as a stable word.
const char* stopWord(const ReadingRecord& r) {
  switch (r.end) {
    case ReadingEnd::GroupLimit:
      return "group-limit";
    case ReadingEnd::ValueError:
      return r.stage == ReadingStage::Hour && r.hourText ? "hour-too-short" : "field-over-limit";
    case ReadingEnd::DataEnd:
      return "data-end";
    default:
      return "read-failure";
  }
}

std::string stopReason(const ReadingRecord& r, const ReportStyle& style) {
  switch (r.end) {
    case ReadingEnd::GroupLimit:
      return tr(style, "the reading stops after twenty groups",
                "読み込みは 20 グループで終わります");
    case ReadingEnd::ValueError:
      if (r.stage == ReadingStage::Hour && r.hourText) {
        return tr(style, "the reading stops at the hour text of fewer than two bytes",
                  "2 バイトに足りない時刻で読み込みが止まります");
      }
      return tr(style, "the reading stops at a field over 32,767 bytes",
                "32,767 バイトを超えるフィールドで読み込みが止まります");
    default:
      return tr(style, "the reading stops here", "読み込みはここで止まります");
  }
}

std::string weekdayWord(const TodayValues& t, bool japanese) {
  Cp932Codec codec;
  std::string ja = codec.textToUtf8(t.todayWeekdayName);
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
  if (c.hundredths != 0) {
    std::snprintf(text, sizeof text, ".%02d", c.hundredths);
    out += text;
  }
  return out;
}

const char* endWord(DayEnd end) {
  return end == DayEnd::Phases            ? "runs"
         : end == DayEnd::AlreadyRecorded ? "already-recorded"
                                          : "before-earliest-hour";
}

std::string commandShown(const Bytes& command) { return shown(command); }

}  // namespace

Counts countFindings(const Analysis& analysis) {
  Counts c;
  for (const Finding& f : analysis.findings) {
    (f.severity() == Severity::Error     ? c.errors
     : f.severity() == Severity::Warning ? c.warnings
                                         : c.notes)++;
  }
  return c;
}

int exitStatusOf(const Counts& c) { return c.errors > 0 ? 2 : c.warnings > 0 ? 1 : 0; }

std::string findingLine(const std::string& fileName, const Analysis& analysis,
                        const Finding& finding, const ReportStyle& style) {
  const FindingRule& rule = ruleOf(finding.kind);
  const std::string where =
      fileWide(finding.kind) ? fileName : placeOf(fileName, analysis, finding.offset);
  const std::string message = fillIn(style.japanese ? rule.messageJa : rule.message, finding.args);
  const std::string fix = fillIn(style.japanese ? rule.fixJa : rule.fix, finding.args);
  return paint(style, "1", where + ":") + " " +
         paint(style, severityColour(rule.severity),
               std::string(severityWord(rule.severity)) + ":") +
         " " + message + "\n    " + tr(style, "fix: ", "直し方: ") + fix + "\n";
}

std::string textReport(const std::string& fileName, const Analysis& a,
                       const std::vector<DayPreview>& days, bool calendar,
                       const ReportStyle& style) {
  const FileReading& r = a.reading;
  const bool ja = style.japanese;
  std::string out;
  out += paint(style, "1", fileName) + "\n";
  const auto& rec = r.record();
  out += tr(style, "  last run:      ", "  前回の実行:   ") +
         (rec.lastRunText ? shown(*rec.lastRunText) : tr(style, "(none)", "（なし）")) + "\n";
  out += tr(style, "  earliest hour: ", "  開始時刻:     ");
  if (r.run.earliestHour) {
    out += shown(*rec.hourText) + " (" + std::to_string(*r.run.earliestHour) + ")\n";
  } else {
    out += (rec.hourText ? shown(*rec.hourText) + tr(style, " (unusable)", "（使えません）")
                         : tr(style, "(none)", "（なし）")) +
           "\n";
  }
  out += tr(style, "  entries:\n", "  エントリ:\n");
  if (r.entries().empty()) out += tr(style, "    (none)\n", "    （なし）\n");
  for (std::size_t i = 0; i < r.entries().size(); ++i) {
    const ScheduleEntry& e = r.entries()[i];
    const EntryPlace* place = i < a.entryPlaces.size() ? &a.entryPlaces[i] : nullptr;
    const std::string where = place && !place->fields.empty()
                                  ? placeOf(fileName, a, place->fields.front().start)
                                  : fileName;
    out += "    " + std::to_string(i + 1) + ". " + where + "  " + selectorsInWords(e, ja) + ": " +
           commandShown(e.command) + "\n";
  }
  // Groups that gave no entry, and what the reading did not reach.
  std::size_t field = 2;
  std::size_t entry = 0;
  bool headed = false;
  for (const GroupRecord& g : rec.groups) {
    if (g.kind == GroupRecord::Kind::Entry) {
      field += r.entries()[entry++].fields.size() + 1;
      continue;
    }
    if (g.fields.size() == 1 && g.fields[0].empty() && g.kind == GroupRecord::Kind::CutOff) {
      field += 1;
      continue;
    }
    if (!headed)
      out += tr(style, "  groups that gave no entry:\n", "  エントリにならなかったグループ:\n");
    headed = true;
    const std::string where =
        field < r.fields.size() ? placeOf(fileName, a, r.fields[field].start) : fileName;
    std::string fields;
    for (const Bytes& f : g.fields) fields += (fields.empty() ? "" : ",") + shown(f);
    out += "    ";
    out += where;
    out += "  ";
    out += g.kind == GroupRecord::Kind::Incomplete
               ? tr(style, "thirty fields without a marker", "* のない 30 個のフィールド")
               : tr(style, "the data ends before its marker and command",
                    "* とコマンドの前でデータが終わります");
    out += ": ";
    out += fields;
    out += "\n";
    field += g.fields.size();
  }
  std::size_t meant = 0;
  for (const UnreachedGroup& g : r.unreached) {
    if (!(g.group.fields.size() == 1 && g.group.fields[0].empty())) ++meant;
  }
  if (meant > 0) {
    out += tr(style, "  not read: ", "  読まれない部分: ") + placeOf(fileName, a, rec.restOffset) +
           " " + stopReason(rec, style) + "\n";
    for (const UnreachedGroup& g : r.unreached) {
      std::string fields;
      for (const Bytes& f : g.group.fields) fields += (fields.empty() ? "" : ",") + shown(f);
      if (g.group.kind == GroupRecord::Kind::Entry) fields += "," + shown(g.group.command);
      out += "    " + fields + "\n";
    }
  }
  if (r.ctrlZ && *r.ctrlZ + 1 < r.bytes.size()) {
    out += tr(style, "  not read: ", "  読まれない部分: ") + placeOf(fileName, a, *r.ctrlZ) +
           tr(style, " everything after the Ctrl-Z", " Ctrl-Z の後ろすべて") + "\n";
  }

  if (!a.findings.empty()) out += "\n";
  for (const Finding& f : a.findings) out += findingLine(fileName, a, f, style);

  out += "\n";
  for (const DayPreview& d : days) {
    out += paint(style, "1",
                 d.today.todayDateText + " " + weekdayWord(d.today, ja) +
                     (calendar ? "" : " " + timeText(d.moment))) +
           ": ";
    if (d.end == DayEnd::AlreadyRecorded) {
      out += tr(style, "today is already recorded: the run ends quietly\n",
                "今日の日付が記録済みです。何もせずに終わります\n");
      continue;
    }
    if (d.end == DayEnd::BeforeEarliestHour) {
      out += tr(style, "before the earliest hour: the run ends quietly\n",
                "開始時刻の前です。何もせずに終わります\n");
      continue;
    }
    if (d.announced.empty())
      out += tr(style, "nothing runs", "実行するものはありません");
    else
      out += tr(style, "runs", "実行します");
    out += "\n";
    for (std::size_t k = 0; k < d.announced.size(); ++k) {
      const bool launched = k < d.launched.size();
      out += "    " + commandShown(d.announced[k]) +
             (launched ? ""
                       : tr(style, "  (announced, not launched)", "（表示のみ、起動されません）")) +
             "\n";
    }
    if (d.failure != 0) {
      out += "    " + tr(style, "then the run fails with error ", "その後、エラー ") +
             std::to_string(d.failure) +
             tr(style, "; the commands after it are not launched",
                " で失敗し、後のコマンドは起動されません") +
             "\n";
    }
    if (!calendar) {
      out +=
          "    " +
          (d.recorded ? tr(style, "and the date is recorded", "日付が記録されます")
                      : tr(style, "and the date is NOT recorded: the next login does it all again",
                           "日付は記録されません。次のログインでまた全部実行されます")) +
          "\n";
    }
  }
  const Counts c = countFindings(a);
  out += "\n" +
         (ja ? "エラー " + std::to_string(c.errors) + "、警告 " + std::to_string(c.warnings) +
                   "、注意 " + std::to_string(c.notes)
             : std::to_string(c.errors) + " error(s), " + std::to_string(c.warnings) +
                   " warning(s), " + std::to_string(c.notes) + " note(s)") +
         "\n";
  return out;
}

std::string jsonReport(const std::string& fileName, const Analysis& a,
                       const std::vector<DayPreview>& days, bool calendar) {
  const FileReading& r = a.reading;
  const auto& rec = r.record();
  auto pos = [&](std::uint64_t offset) {
    const TextPosition p = a.reading.lines.positionOf(offset);
    return "\"line\":" + std::to_string(p.line) + ",\"column\":" + std::to_string(p.column);
  };
  auto text = [](const std::optional<Bytes>& b) {
    return b ? jsonString(plain(*b)) : std::string("null");
  };
  std::string out = "{\"file\":" + jsonString(fileName);
  out += ",\"lastRun\":" + text(rec.lastRunText);
  out += ",\"hourText\":" + text(rec.hourText);
  out += ",\"earliestHour\":" + (r.run.earliestHour ? std::to_string(*r.run.earliestHour) : "null");
  out += ",\"entries\":[";
  for (std::size_t i = 0; i < r.entries().size(); ++i) {
    const ScheduleEntry& e = r.entries()[i];
    if (i > 0) out += ",";
    out += "{\"index\":" + std::to_string(i + 1);
    if (i < a.entryPlaces.size() && !a.entryPlaces[i].fields.empty()) {
      out += "," + pos(a.entryPlaces[i].fields.front().start);
    }
    out += ",\"selectors\":[";
    for (int k = 0; k + 1 < e.markerIndex; ++k) {
      out += (k > 0 ? "," : "") + jsonString(plain(e.fields[static_cast<std::size_t>(k)]));
    }
    out += "],\"when\":" + jsonString(selectorsInWords(e, false));
    out += ",\"command\":" + jsonString(plain(e.command));
    out += ",\"commandBytes\":\"" + hexBytes(e.command) + "\"}";
  }
  out += "],\"groupsWithoutEntry\":[";
  bool first = true;
  for (const GroupRecord& g : rec.groups) {
    if (g.kind == GroupRecord::Kind::Entry) continue;
    out += (first ? "" : ",") + std::string("{\"kind\":\"") + groupKindWord(g.kind) +
           "\",\"fields\":[";
    first = false;
    for (std::size_t k = 0; k < g.fields.size(); ++k)
      out += (k ? "," : "") + jsonString(plain(g.fields[k]));
    out += "]}";
  }
  out += "],\"notRead\":";
  const bool ctrlZ = r.ctrlZ && *r.ctrlZ + 1 < r.bytes.size();
  if (r.unreached.empty() && !ctrlZ) {
    out += "null";
  } else {
    const bool atCtrlZ = r.unreached.empty();
    out += "{\"reason\":\"" + std::string(atCtrlZ ? "ctrl-z" : stopWord(rec)) + "\"," +
           pos(atCtrlZ ? *r.ctrlZ : rec.restOffset) + ",\"groups\":[";
    for (std::size_t i = 0; i < r.unreached.size(); ++i) {
      const GroupRecord& g = r.unreached[i].group;
      out +=
          (i ? "," : "") + std::string("{\"kind\":\"") + groupKindWord(g.kind) + "\",\"fields\":[";
      for (std::size_t k = 0; k < g.fields.size(); ++k)
        out += (k ? "," : "") + jsonString(plain(g.fields[k]));
      out += "]";
      if (g.kind == GroupRecord::Kind::Entry) out += ",\"command\":" + jsonString(plain(g.command));
      out += "}";
    }
    out += "]}";
  }
  out += ",\"findings\":[";
  for (std::size_t i = 0; i < a.findings.size(); ++i) {
    const Finding& f = a.findings[i];
    const FindingRule& rule = ruleOf(f.kind);
    out += (i ? "," : "") + std::string("{\"id\":\"") + std::string(rule.id) +
           "\",\"severity\":\"" + severityWord(rule.severity) + "\"";
    if (!fileWide(f.kind)) out += "," + pos(f.offset);
    out += ",\"message\":" + jsonString(fillIn(rule.message, f.args)) +
           ",\"fix\":" + jsonString(fillIn(rule.fix, f.args)) + "}";
  }
  out += "],\"days\":[";
  for (std::size_t i = 0; i < days.size(); ++i) {
    const DayPreview& d = days[i];
    out += (i ? "," : "") + std::string("{\"date\":\"") + d.today.todayDateText +
           "\",\"weekday\":\"" + weekdayWord(d.today, false) + "\"";
    if (!calendar) out += ",\"time\":\"" + timeText(d.moment) + "\"";
    out += ",\"end\":\"" + std::string(endWord(d.end)) + "\",\"announced\":[";
    for (std::size_t k = 0; k < d.announced.size(); ++k) {
      const Bytes& c = d.announced[k];
      const std::size_t entry = d.entryOf[k];
      out += (k ? "," : "") + std::string("{\"entry\":") +
             (entry == kNoEntry ? std::string("null") : std::to_string(entry + 1)) +
             ",\"command\":" + jsonString(plain(c)) + ",\"commandBytes\":\"" + hexBytes(c) +
             "\",\"launched\":" + (k < d.launched.size() ? "true" : "false") + "}";
    }
    out += "],\"failure\":" + std::to_string(d.failure) +
           ",\"recorded\":" + (d.recorded ? "true" : "false") + "}";
  }
  const Counts c = countFindings(a);
  out += "],\"summary\":{\"errors\":" + std::to_string(c.errors) +
         ",\"warnings\":" + std::to_string(c.warnings) + ",\"notes\":" + std::to_string(c.notes) +
         "}}\n";
  return out;
}

}  // namespace oblimaru::check
