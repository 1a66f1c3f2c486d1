// How severe a finding is, and the word both companions show for it.
#pragma once

namespace oblimaru::check {

// An error stops entries from ever running or makes a run fail; a warning
// runs other than the user likely meant; a note is information.
enum class Severity { Error, Warning, Note };

// "error", "warning" or "note": the word of the text report, the JSON
// report's "severity" and oblimaru-edit's findings.
constexpr const char* severityWord(Severity s) {
  switch (s) {
    case Severity::Error:
      return "error";
    case Severity::Warning:
      return "warning";
    case Severity::Note:
      break;
  }
  return "note";
}

}  // namespace oblimaru::check
