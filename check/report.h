// The checker's output: for people (English or Japanese, colour on a
// terminal) and for programs (--json, field names documented in
// check/README.md), both laid out from one report model. All text is UTF-8
// here; the terminal's edge converts it.
#pragma once

#include <string>
#include <vector>

#include "check/analysis.h"
#include "check/preview.h"
#include "check/report_model.h"

namespace oblimaru::check {

struct ReportStyle {
  bool japanese = false;
  bool colour = false;
  // Leave out what the user never meant as a group (the one empty field of a
  // last empty line), and the groups not read when they are all such. The
  // JSON keeps them: a program decides for itself.
  bool skipEmptyGroups = true;
};

// A finding as editors read it: "FILE:LINE:COLUMN: error: message", then
// its fix on a line of its own. File-wide findings have no line and column.
std::string findingLine(const std::string& fileName, const FindingShown& finding,
                        const ReportStyle& style);

// What the file says, the findings, the preview and a count.
std::string renderText(const ReportModel& model, const ReportStyle& style);

// One JSON object, UTF-8, every string escaped: a text that is not UTF-8 (a
// file name) has U+FFFD for each byte that is not, its exact bytes in hex
// beside it.
std::string renderJson(const ReportModel& model);

// The object of --help and --version under --json: {"NAME": "TEXT"}.
std::string renderJsonField(const std::string& name, const std::string& text);

// The object a --json run prints when it cannot report (exit status 3).
std::string renderJsonError(const std::string& message, const std::string* fileName);

inline std::string textReport(const std::string& fileName, const Analysis& analysis,
                              const std::vector<DayPreview>& days, bool calendar,
                              const ReportStyle& style) {
  return renderText(reportModel(fileName, analysis, days, calendar), style);
}

inline std::string jsonReport(const std::string& fileName, const Analysis& analysis,
                              const std::vector<DayPreview>& days, bool calendar) {
  return renderJson(reportModel(fileName, analysis, days, calendar));
}

}  // namespace oblimaru::check
