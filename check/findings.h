// What oblimaru-check finds in an environment file: one table of every
// finding, its severity, its words in English and Japanese and the fixture
// file that shows it, and the findings of one file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/severity.h"

namespace oblimaru::check {

enum class FindingKind {
  HourTooShort,
  HourOver24,
  Hour24,
  HourNotDigits,
  HourMinutesIgnored,
  LastRunNotDate,
  LfOnly,
  CrCrLf,
  ByteOrderMark,
  Utf16,
  Utf8,
  SelectorNeverMatches,
  EntryNeverRuns,
  SelectorTwice,
  DayNotEveryMonth,
  MissingMarker,
  MarkerWithoutCommand,
  UnfinishedGroup,
  ThirtyWithoutMarker,
  MoreThanTwentyGroups,
  FieldOverLimit,
  CommandTooLong,
  EmptyCommand,
  CommandCutByComma,
  QuoteOverLineEnd,
  CtrlZBeforeEnd,
  NulBytes,
  LoneLeadByte,
  WritableByOthers,
  ReadableByOthers,
  LockHeld,
  WindowsNameSplit,
};

// One row of the table. Texts are UTF-8; {1}, {2}... stand for the finding's
// arguments. The fix is one sentence.
struct FindingRule {
  FindingKind kind;
  Severity severity;
  std::string_view id;       // stable name for --json
  std::string_view fixture;  // the file that shows it, from the repository's top; "" for
                             // what the file's bytes cannot show (permissions, locks)
  std::string_view message, fix;
  std::string_view messageJa, fixJa;
};

std::span<const FindingRule> findingTable();
const FindingRule& ruleOf(FindingKind kind);

struct Finding {
  FindingKind kind;
  std::uint64_t offset = 0;       // where in the file (0 for the file as a whole)
  std::vector<std::string> args;  // UTF-8 texts for {1}, {2}...
  Severity severity() const { return ruleOf(kind).severity; }
};

// Puts the arguments into a text of the table, and the file's name as the
// user gave it, shown as names are shown (text/file_name.h: on POSIX as a
// shell reads it back), for {file} ({old}: the name with .old after it).
// Without a name, FILE stands for it.
std::string fillIn(std::string_view text, const std::vector<std::string>& args,
                   const std::string& fileName);
std::string fillIn(std::string_view text, const std::vector<std::string>& args);

}  // namespace oblimaru::check
