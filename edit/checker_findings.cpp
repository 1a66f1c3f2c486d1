#include "edit/checker_findings.h"

#include "check/analysis.h"

namespace oblimaru {

namespace {

bool wordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The table's fixes say FILE for the file: here it is the file the user named.
std::string withFileName(const std::string& fix, const std::string& name) {
  static constexpr std::string_view kWord = "FILE";
  std::string out;
  for (std::size_t i = 0; i < fix.size();) {
    if (fix.compare(i, kWord.size(), kWord) == 0 && (i == 0 || !wordByte(fix[i - 1])) &&
        (i + kWord.size() == fix.size() || !wordByte(fix[i + kWord.size()]))) {
      out += name;
      i += kWord.size();
    } else {
      out += fix[i++];
    }
  }
  return out;
}

}  // namespace

std::vector<EditFinding> checkerFindings(const Bytes& bytes, const std::string& shownName,
                                         bool japanese) {
  const check::Analysis analysis = check::analyze(bytes, check::FileFacts{});
  std::vector<EditFinding> findings;
  for (const check::Finding& finding : analysis.findings) {
    const check::FindingRule& rule = check::ruleOf(finding.kind);
    EditFinding out;
    out.at = analysis.reading.lines.positionOf(finding.offset);
    out.severity = finding.severity();
    out.message = check::fillIn(japanese ? rule.messageJa : rule.message, finding.args);
    out.fix =
        withFileName(check::fillIn(japanese ? rule.fixJa : rule.fix, finding.args), shownName);
    findings.push_back(std::move(out));
  }
  return findings;
}

}  // namespace oblimaru
