// The text renderer of the report model.
#include "check/report.h"

namespace oblimaru::check {

namespace {

// Puts the SGR code before the text and a full reset after it; with colour off the text comes back
// unchanged, so callers need no branch of their own. The reset ends every attribute, so painted
// pieces are set side by side, as findingLine() does, not nested.
std::string paint(const ReportStyle& style, const char* sgr, const std::string& text) {
  if (!style.colour) return text;
  return std::string("\x1b[") + sgr + "m" + text + "\x1b[0m";
}

// Bold red for errors and bold magenta for warnings; whatever is neither falls through to bold
// cyan.
const char* severityColour(Severity s) {
  return s == Severity::Error ? "1;31" : s == Severity::Warning ? "1;35" : "1;36";
}

// Returns a std::string, not the literal, so that callers can join results with +.
std::string tr(const ReportStyle& style, const char* en, const char* ja) {
  return style.japanese ? ja : en;
}

// Adds the quotes and escapes nothing: the file's texts come from the model, where plain() has
// taken off the quotes shown() had put around them.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string where(const std::string& fileName, const std::optional<Place>& place) {
  if (!place) return fileName;
  return fileName + ":" + std::to_string(place->line) + ":" + std::to_string(place->column);
}

// An empty `out` marks the first field. That holds for empty fields too, since quoting makes each
// at least two characters long: an empty field and then x give "","x".
std::string joined(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += (out.empty() ? "" : ",") + quoted(f);
  return out;
}

// The reasons are the words stopWord() sets in the model. The ones not matched here, "data-end"
// and "read-failure", get the general sentence at the end, and so would a new word until it has a
// branch.
std::string stopReason(const std::string& reason, const ReportStyle& style) {
  if (reason == "group-limit") {
    return tr(style, "the reading stops after twenty groups", "読み込みは 20 グループで終わります");
  }
  if (reason == "hour-too-short") {
    return tr(style, "the reading stops at the hour text of fewer than two bytes",
              "2 バイトに足りない時刻で読み込みが止まります");
  }
  if (reason == "field-over-limit") {
    return tr(style, "the reading stops at a field over 32,767 bytes",
              "32,767 バイトを超えるフィールドで読み込みが止まります");
  }
  return tr(style, "the reading stops here", "読み込みはここで止まります");
}

std::string andMore(const ReportStyle& style, std::uint64_t more) {
  return style.japanese ? "ほか " + std::to_string(more) + " 件"
                        : "and " + std::to_string(more) + " more";
}

void renderFile(std::string& out, const ReportModel& m, const ReportStyle& style) {
  out += paint(style, "1", m.fileShown) + "\n";
  out += tr(style, "  last run:      ", "  前回の実行:   ") +
         (m.lastRun ? quoted(*m.lastRun) : tr(style, "(none)", "（なし）")) + "\n";
  out += tr(style, "  earliest hour: ", "  開始時刻:     ");
  // The value is shown only together with its text. A text without a value is marked unusable, and
  // no text at all shows as none.
  if (m.earliestHour && m.hourText) {
    out += quoted(*m.hourText) + " (" + std::to_string(*m.earliestHour) + ")\n";
  } else {
    out += (m.hourText ? quoted(*m.hourText) + tr(style, " (unusable)", "（使えません）")
                       : tr(style, "(none)", "（なし）")) +
           "\n";
  }
  out += tr(style, "  entries:\n", "  エントリ:\n");
  if (m.entries.empty()) out += tr(style, "    (none)\n", "    （なし）\n");
  for (std::size_t i = 0; i < m.entries.size(); ++i) {
    const EntryShown& e = m.entries[i];
    out += "    " + std::to_string(i + 1) + ". " + where(m.fileShown, e.place) + "  " +
           (style.japanese ? e.whenJa : e.when) + ": " + quoted(e.command) + "\n";
  }
}

// Groups that gave no entry, and what the reading did not reach.
void renderGroups(std::string& out, const ReportModel& m, const ReportStyle& style) {
  // The heading waits for the first group that is kept, so a file whose groups are all skipped
  // shows no heading without lines under it.
  bool headed = false;
  for (const GroupShown& g : m.groupsWithoutEntry) {
    if (g.empty && style.skipEmptyGroups) continue;
    if (!headed)
      out += tr(style, "  groups that gave no entry:\n", "  エントリにならなかったグループ:\n");
    headed = true;
    // Two wordings are enough: addGroupsWithoutEntry() passes over groups of kind Entry, so only
    // incomplete and cut-off ones arrive here.
    out += "    " + where(m.fileShown, g.place) + "  " +
           (g.kind == GroupRecord::Kind::Incomplete
                ? tr(style, "thirty fields without a marker", "* のない 30 個のフィールド")
                : tr(style, "the data ends before its marker and command",
                     "* とコマンドの前でデータが終わります")) +
           ": " + joined(g.fields) + "\n";
  }
  // When empty groups are skipped, the whole block goes if none of the unread groups was meant.
  // Once it is shown, each group kept is listed, empty ones included.
  if (m.notRead && (m.notRead->meant > 0 || !style.skipEmptyGroups)) {
    const NotReadShown& n = *m.notRead;
    out += tr(style, "  not read: ", "  読まれない部分: ") + where(m.fileShown, n.place) + " " +
           stopReason(n.reason, style) + "\n";
    for (const GroupShown& g : n.groups) {
      out += "    " + joined(g.fields) + (g.command ? "," + quoted(*g.command) : "") + "\n";
    }
    if (n.more > 0) out += "    " + andMore(style, n.more) + "\n";
  }
  // Independent of the block above, so both "not read" lines can appear in the text, while the
  // JSON has room for one of them only.
  if (m.ctrlZ) {
    out += tr(style, "  not read: ", "  読まれない部分: ") + where(m.fileShown, m.ctrlZ) +
           tr(style, " everything after the Ctrl-Z", " Ctrl-Z の後ろすべて") + "\n";
  }
}

void renderDays(std::string& out, const ReportModel& m, const ReportStyle& style) {
  for (const DayShown& d : m.days) {
    out += paint(style, "1",
                 d.date + " " + (style.japanese ? d.weekdayJa : d.weekday) +
                     (d.time ? " " + *d.time : "")) +
           ": ";
    // The sentence brings its own newline, and `continue` passes over the announcements, the
    // failure and the recording, which belong only to a run that goes on past the reading.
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
    // A day without announcements still reaches the lines below, because a run that launches
    // nothing can record the date.
    out += d.announced.empty() ? tr(style, "nothing runs", "実行するものはありません")
                               : tr(style, "runs", "実行します");
    out += "\n";
    for (const AnnouncementShown& a : d.announced) {
      // With three commands announced and the second too long to launch, the first stands plain,
      // the other two carry this mark, and the failure line follows them.
      out +=
          "    " + quoted(a.command) +
          (a.launched ? ""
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
    // A calendar leaves this line out, as it does the time in the heading; the JSON keeps the
    // recorded value in both cases.
    if (!m.calendar) {
      out +=
          "    " +
          (d.recorded ? tr(style, "and the date is recorded", "日付が記録されます")
                      : tr(style, "and the date is NOT recorded: the next login does it all again",
                           "日付は記録されません。次のログインでまた全部実行されます")) +
          "\n";
    }
  }
}

}  // namespace

std::string findingLine(const std::string& fileName, const FindingShown& f,
                        const ReportStyle& style) {
  std::string out =
      paint(style, "1", where(fileName, f.place) + ":") + " " +
      paint(style, severityColour(f.severity), std::string(severityWord(f.severity)) + ":") + " " +
      (style.japanese ? f.messageJa : f.message) + "\n    " + tr(style, "fix: ", "直し方: ") +
      (style.japanese ? f.fixJa : f.fix) + "\n";
  // The further findings are only counted, so the line names the file without a position and gives
  // the rule's id to tell which kind is meant.
  if (f.more > 0) {
    out += paint(style, "1", where(fileName, std::nullopt) + ":") + " " + andMore(style, f.more) +
           " (" + f.id + ")\n";
  }
  return out;
}

// The blank line before the findings is added only when there are some; the ones before the days
// and the summary always stand. The totals come from the model's summary, not from the findings
// listed, so they include those folded into an "and N more" line.
std::string renderText(const ReportModel& m, const ReportStyle& style) {
  std::string out;
  renderFile(out, m, style);
  renderGroups(out, m, style);
  if (!m.findings.empty()) out += "\n";
  for (const FindingShown& f : m.findings) out += findingLine(m.fileShown, f, style);
  out += "\n";
  renderDays(out, m, style);
  const Counts& c = m.summary;
  out += "\n" +
         (style.japanese ? "エラー " + std::to_string(c.errors) + "、警告 " +
                               std::to_string(c.warnings) + "、注意 " + std::to_string(c.notes)
                         : std::to_string(c.errors) + " error(s), " + std::to_string(c.warnings) +
                               " warning(s), " + std::to_string(c.notes) + " note(s)") +
         "\n";
  return out;
}

}  // namespace oblimaru::check
