#include "edit/checker_findings.h"

#include "check/analysis.h"

namespace oblimaru {

std::vector<EditFinding> checkerFindings(const Bytes& bytes) {
  const check::Analysis analysis = check::analyze(bytes, check::FileFacts{});
  std::vector<EditFinding> findings;
  for (const check::Finding& finding : analysis.findings) {
    const check::FindingRule& rule = check::ruleOf(finding.kind);
    EditFinding out;
    out.at = analysis.reading.lines.positionOf(finding.offset);
    out.severity = finding.severity();
    out.message = check::fillIn(rule.message, finding.args) +
                  "\n    fix: " + check::fillIn(rule.fix, finding.args);
    findings.push_back(std::move(out));
  }
  return findings;
}

}  // namespace oblimaru
