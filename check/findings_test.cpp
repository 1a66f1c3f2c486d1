// Every finding of the table shown by its fixture file: where it points and
// how severe it is; and a clean file, which gives none.
#include "check/findings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "check/analysis.h"
#include "check/report.h"

namespace oblimaru::check {
namespace {

using enum FindingKind;
using enum Severity;

Bytes fixture(std::string_view path) {
  std::ifstream in(std::string(OBLIMARU_SOURCE_DIR) + "/" + std::string(path), std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<Finding> findingsOf(const Bytes& bytes) { return analyze(bytes, {}).findings; }

// Where each fixture's finding must point, and its severity; a change of the
// table's severity must be made here too, on purpose.
struct Expected {
  FindingKind kind;
  std::uint64_t line, column;
  Severity severity;
};
constexpr Expected kExpected[] = {
    {HourTooShort, 2, 1, Error},            // "7"
    {HourOver24, 2, 1, Error},              // "25"
    {Hour24, 2, 1, Warning},                // "24"
    {HourNotDigits, 2, 1, Warning},         // a quoted space before the 7
    {HourMinutesIgnored, 2, 1, Note},       // "07:30"
    {LastRunNotDate, 1, 1, Note},           // "never"
    {LfOnly, 1, 11, Error},                 // the LF after the date
    {CrCrLf, 1, 11, Error},                 // the first CR of the date's line end
    {ByteOrderMark, 1, 1, Warning},         // EF BB BF
    {Utf16, 1, 1, Error},                   // FF FE
    {Utf8, 3, 1, Error},                    // 月 in UTF-8
    {SelectorNeverMatches, 3, 4, Warning},  // 5 beside 05
    {EntryNeverRuns, 3, 1, Error},          // Mon
    {SelectorTwice, 3, 4, Warning},         // 05,05
    {DayNotEveryMonth, 3, 1, Note},         // 31
    {MissingMarker, 3, 1, Error},           // the command line without *
    {MarkerWithoutCommand, 4, 4, Error},    // 01,* at the end
    {UnfinishedGroup, 4, 1, Error},         // y at the end
    {ThirtyWithoutMarker, 3, 1, Error},     // s1 to s30
    {MoreThanTwentyGroups, 23, 1, Error},   // *,c21
    {FieldOverLimit, 4, 3, Error},          // 32,768 bytes
    {CommandTooLong, 3, 3, Error},          // 125 bytes
    {EmptyCommand, 3, 3, Warning},          // "*,"
    {CommandCutByComma, 3, 9, Warning},     // copy a,b
    {QuoteOverLineEnd, 3, 3, Warning},      // "echo a CR LF b"
    {CtrlZBeforeEnd, 3, 5, Warning},        // ab Ctrl-Z cd
    {NulBytes, 1, 5, Warning},              // 1995 NUL -03-04
    {LoneLeadByte, 3, 5, Warning},          // ab 81h
};

TEST(CheckFindings, EachFixtureGivesItsFindingWhereItStands) {
  std::set<FindingKind> shown;
  for (const Expected& e : kExpected) {
    const FindingRule& rule = ruleOf(e.kind);
    SCOPED_TRACE(std::string(rule.id) + " in " + std::string(rule.fixture));
    ASSERT_FALSE(rule.fixture.empty());
    EXPECT_EQ(rule.severity, e.severity);
    const Bytes bytes = fixture(rule.fixture);
    const Analysis a = analyze(bytes, {});
    bool found = false;
    for (const Finding& f : a.findings) {
      if (f.kind != e.kind) continue;
      found = true;
      const TextPosition p = a.reading.lines.positionOf(f.offset);
      EXPECT_EQ(p.line, e.line);
      EXPECT_EQ(p.column, e.column);
      break;
    }
    EXPECT_TRUE(found);
    shown.insert(e.kind);
  }
  // Every row of the table with a fixture is shown here.
  for (const FindingRule& rule : findingTable()) {
    if (!rule.fixture.empty()) {
      EXPECT_TRUE(shown.count(rule.kind)) << rule.id;
    }
  }
}

TEST(CheckFindings, CleanFilesGiveNone) {
  const char* files[] = {
      "fuzz/corpus/field_reader/worked_example",  // every day, the 5th and 20th, Mondays
      "check/fixtures/clean.env",  // blanks, a quoted comma, an entry over two lines, ソ
  };
  for (const char* f : files) {
    const auto findings = findingsOf(fixture(f));
    EXPECT_TRUE(findings.empty()) << f << ": "
                                  << (findings.empty() ? "" : ruleOf(findings[0].kind).id);
  }
}

TEST(CheckFindings, WhatTheSystemSaysOfTheFileIsAFindingOfTheWholeFile) {
  const Bytes clean = fixture("check/fixtures/clean.env");
  FileFacts otherDir, aclUser, readable, locked;
  otherDir.writable = {{"/home/u", "others", "他の人", "chmod o-w /home/u"}};
  aclUser.writable = {{"/home/u/daily.env", "the user bob (ACL)", "ユーザー bob (ACL)",
                       "setfacl -x u:bob /home/u/daily.env"}};
  readable.readableBy = "others", readable.readableByJa = "他の人";
  readable.readableFix = "chmod go-r FILE";
  locked.lockHolder = 4242;
  struct Case {
    const FileFacts& facts;
    FindingKind kind;
    Severity severity;
    std::string inFix;  // the fix names what to change
  } cases[] = {
      {otherDir, WritableByOthers, Warning, "chmod o-w /home/u"},
      {aclUser, WritableByOthers, Warning, "setfacl -x u:bob"},
      {readable, ReadableByOthers, Note, "chmod go-r"},
      {locked, LockHeld, Note, ""},
  };
  for (const Case& c : cases) {
    const std::vector<Finding> findings = analyze(clean, c.facts).findings;
    ASSERT_EQ(findings.size(), 1u) << ruleOf(c.kind).id;
    EXPECT_EQ(findings[0].kind, c.kind);
    EXPECT_EQ(findings[0].severity(), c.severity) << ruleOf(c.kind).id;
    EXPECT_EQ(findings[0].offset, 0u) << ruleOf(c.kind).id;
    EXPECT_NE(fillIn(ruleOf(c.kind).fix, findings[0].args).find(c.inFix), std::string::npos)
        << fillIn(ruleOf(c.kind).fix, findings[0].args);
  }
  // Notes alone leave the exit status at 0; a writable path makes it 1.
  EXPECT_EQ(exitStatusOf(countFindings(analyze(clean, readable))), 0);
  EXPECT_EQ(exitStatusOf(countFindings(analyze(clean, otherDir))), 1);
}

// The name a run's command line would open instead of the one typed: the
// run's own word reader over the name as typed, bare or quoted when it holds
// a blank, against the name in quotes.
TEST(CheckFindings, ANameTheCommandLineSplitsIsTheWordTheRunReads) {
  struct Case {
    Bytes name;
    std::optional<Bytes> read;
    const char* why;
  } cases[] = {
      {"daily-env.txt", "DAILY", "- begins an option word"},
      {"C:/Users/u/daily.env", "C:", "/ begins an option word"},
      {"bob's.env", "BOBS.ENV", "' escapes the next character"},
      {"a,b.env", "A", "a comma separates words"},
      {"a;b.env", "A", "; separates words"},
      {"daily.env", std::nullopt, "letters are upper-cased, which Windows names ignore"},
      {"C:\\Users\\u\\daily.env", std::nullopt, "the backslash is ordinary"},
      {"C:\\My Files\\daily.env", std::nullopt, "a name with a blank is typed in quotes"},
      {"C:\\My Files\\a-b.env", std::nullopt, "and in quotes - is ordinary"},
      {"\x93\xFA\x8B\x4C.env", std::nullopt, "a double-byte name (日記) stays as it is"},
      {"\x83\x5C-x", "\x83\x5C", "ソ (trail byte 5Ch) before - is one character"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameAsCommandLineReads(c.name), c.read) << c.why;
  }
  FileFacts split;
  split.nameAsRead = "DAILY";
  const std::vector<Finding> findings =
      analyze(fixture("check/fixtures/clean.env"), split).findings;
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].kind, WindowsNameSplit);
  EXPECT_EQ(findings[0].severity(), Warning);
  EXPECT_NE(fillIn(ruleOf(WindowsNameSplit).message, findings[0].args).find("as \"DAILY\""),
            std::string::npos);
}

TEST(CheckFindings, NeverMatchingSelectorsNameWhatToWrite) {
  struct Case {
    Bytes selector;
    std::string fix;
    const char* why;
  } cases[] = {
      {"5", "Write 05.", "one digit"},
      {"32", "Write a day from 01 to 31.", "no such day"},
      {"Mon", "Write 月.", "an English weekday"},
      {"\x8C\x8E\x97\x6A", "Write 月.", "月曜"},
      {"\x8C\x8E\x97\x6A\x93\xFA", "Write 月.", "月曜日"},
      {"\x82\x4F\x82\x54", "Write 05 in half-width digits.", "full-width digits"},
      {"\x81\x96", "Write the marker as the half-width *.", "the full-width asterisk"},
  };
  for (const Case& c : cases) {
    const auto findings = findingsOf("1995-03-04\r\n07\r\n05," + c.selector + ",*,x\r\n");
    ASSERT_EQ(findings.size(), 1u) << c.why;
    EXPECT_EQ(findings[0].kind, SelectorNeverMatches) << c.why;
    EXPECT_EQ(fillIn(ruleOf(SelectorNeverMatches).fix, findings[0].args), c.fix) << c.why;
  }
}

// UTF-8 by its strict rules: a byte run that only looks like a sequence (an
// overlong form, a surrogate, a value over U+10FFFF) is no UTF-8 text.
TEST(CheckFindings, OnlyWellFormedUtf8IsCalledUtf8) {
  struct Case {
    Bytes command;
    bool utf8;
    const char* why;
  } cases[] = {
      {"echo \xE6\x9C\x88", true, "月 in UTF-8"},
      {"echo \xF0\x9F\x98\x80", true, "a four-byte sequence"},
      {"echo \xE0\x80\xAF", false, "an overlong form of /"},
      {"echo \xED\xA0\x80", false, "a surrogate"},
      {"echo \xF4\x90\x80\x80", false, "a value over U+10FFFF"},
  };
  for (const Case& c : cases) {
    const auto findings = findingsOf("1995-03-04\r\n07\r\n*," + c.command + "\r\n");
    const bool utf8 = std::any_of(findings.begin(), findings.end(),
                                  [](const Finding& f) { return f.kind == Utf8; });
    EXPECT_EQ(utf8, c.utf8) << c.why;
  }
}

TEST(CheckFindings, TheTableHasOneRowPerKindWithTextsInBothLanguages) {
  std::set<std::string_view> ids;
  for (const FindingRule& rule : findingTable()) {
    EXPECT_TRUE(ids.insert(rule.id).second) << rule.id;
    EXPECT_EQ(&ruleOf(rule.kind), &rule) << rule.id;
    EXPECT_FALSE(rule.message.empty() || rule.fix.empty() || rule.messageJa.empty() ||
                 rule.fixJa.empty())
        << rule.id;
  }
}

}  // namespace
}  // namespace oblimaru::check
