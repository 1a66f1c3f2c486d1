// The checker's output: for people (English or Japanese, colour on a
// terminal) and for programs (--json, field names documented in
// check/README.md). All text is UTF-8 here; the terminal's edge converts it.
#pragma once

#include <string>
#include <vector>

#include "check/analysis.h"
#include "check/preview.h"

namespace oblimaru::check {

struct ReportStyle {
  bool japanese = false;
  bool colour = false;
};

struct Counts {
  int errors = 0, warnings = 0, notes = 0;
};
Counts countFindings(const Analysis& analysis);

// Exit status: 2 with errors, 1 with warnings, else 0 (notes do not count).
int exitStatusOf(const Counts& counts);

// A finding as editors read it: "FILE:LINE:COLUMN: error: message", then
// its fix on a line of its own. File-wide findings have no line and column.
std::string findingLine(const std::string& fileName, const Analysis& analysis,
                        const Finding& finding, const ReportStyle& style);

// What the file says, the findings, the preview and a count.
std::string textReport(const std::string& fileName, const Analysis& analysis,
                       const std::vector<DayPreview>& days, bool calendar,
                       const ReportStyle& style);

std::string jsonReport(const std::string& fileName, const Analysis& analysis,
                       const std::vector<DayPreview>& days, bool calendar);

}  // namespace oblimaru::check
