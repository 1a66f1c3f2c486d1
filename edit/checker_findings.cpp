/*
 * Runs the checker's analysis over bytes held in memory and turns each finding, in the analysis's
 * order, into an EditFinding: the byte offset becomes a line and column, and the rule's message
 * and fix are filled in for the chosen language.
 */
#include "edit/checker_findings.h"

#include "check/analysis.h"

namespace oblimaru {

std::vector<EditFinding> checkerFindings(const Bytes& bytes, const std::string& fileName,
                                         bool japanese) {
  const check::Analysis analysis = check::analyze(bytes, check::FileFacts{});
  std::vector<EditFinding> findings;
  for (const check::Finding& finding : analysis.findings) {
    const check::FindingRule& rule = check::ruleOf(finding.kind);
    EditFinding out;
    out.at = analysis.reading.lines.positionOf(finding.offset);
    out.severity = finding.severity();
    out.message = check::fillIn(japanese ? rule.messageJa : rule.message, finding.args, fileName);
    out.fix = check::fillIn(japanese ? rule.fixJa : rule.fix, finding.args, fileName);
    findings.push_back(std::move(out));
  }
  return findings;
}

}  // namespace oblimaru
