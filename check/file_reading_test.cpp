// What the checker's reading keeps and counts: line positions as envfile's
// LineIndex gives them, and the first hundred of what grows with the file
// kept, the rest counted, with the same counts as keeping them all.
#include "check/file_reading.h"

#include <gtest/gtest.h>

#include <random>

#include "check/analysis.h"
#include "check/report_model.h"
#include "errortrap/memory_size.h"
#include "errortrap/run_error.h"

namespace oblimaru::check {
namespace {

TEST(LineStarts, GivesLineIndexsPositionsForAnyBytesInAnyBlocks) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    // Mostly line ends, so that many checkpoints and long deltas both occur.
    std::string bytes(static_cast<std::size_t>(random() % 20000), 'a');
    for (char& c : bytes) {
      const auto r = random() % 8;
      c = r == 0 ? '\r' : r == 1 ? '\n' : 'a';
    }
    if (round % 3 == 0) bytes.insert(bytes.size() / 2, std::string(100000, 'z'));
    LineIndex index;
    LineStarts starts;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(1 + random() % 5000, bytes.size() - at);
      index.add(at, std::string_view(bytes).substr(at, n));
      starts.add(at, std::string_view(bytes).substr(at, n));
      at += n;
    }
    for (std::uint64_t offset = 0; offset <= bytes.size(); offset += 1 + random() % 37) {
      ASSERT_EQ(starts.positionOf(offset), index.positionOf(offset))
          << "round " << round << " offset " << offset;
    }
  }
}

std::uint64_t countOf(const Analysis& a, FindingKind kind) {
  std::uint64_t n = 0;
  for (const Finding& f : a.findings) n += f.kind == kind;
  const auto more = a.more.find(kind);
  return n + (more == a.more.end() ? 0 : more->second);
}

std::uint64_t keptOf(const Analysis& a, FindingKind kind) {
  std::uint64_t n = 0;
  for (const Finding& f : a.findings) n += f.kind == kind;
  return n;
}

// Past a hundred of a kind: a hundred kept, the rest counted, the counts
// and the exit status those of every one.
TEST(CheckBounds, PastAHundredOfAKindTheRestIsCounted) {
  struct Case {
    const char* what;
    Bytes bytes;
    FindingKind kind;
    std::uint64_t count;
  };
  Bytes lone = "1995-03-04\r\n07\r\n";
  for (int i = 0; i < 250; ++i) lone += "*,echo \x81\r\n";
  Bytes quoted = "1995-03-04\r\n07\r\n";
  for (int i = 0; i < 130; ++i) quoted += "*,\"a\r\nb\"\r\n";
  Bytes never = "1995-03-04\r\n07\r\n";
  for (int i = 0; i < 20; ++i) never += "5,6,7,8,9,*,echo x\r\n";
  const Case cases[] = {
      {"lone lead bytes", lone, FindingKind::LoneLeadByte, 250},
      {"quoted fields over a line end", quoted, FindingKind::QuoteOverLineEnd, 130},
      {"selectors that never match", never, FindingKind::SelectorNeverMatches, 80},
  };
  for (const Case& c : cases) {
    const Analysis a = analyze(c.bytes, {});
    EXPECT_EQ(countOf(a, c.kind), c.count) << c.what;
    EXPECT_EQ(keptOf(a, c.kind), std::min<std::uint64_t>(c.count, kKeptOfAKind)) << c.what;
    const ReportModel m = reportModel("f", a, {}, false);
    const Counts counts = countFindings(a);
    std::uint64_t all = a.findings.size();
    for (const auto& [kind, more] : a.more) all += more;
    EXPECT_EQ(static_cast<std::uint64_t>(counts.errors + counts.warnings + counts.notes), all)
        << c.what;
    std::uint64_t told = 0;
    for (const FindingShown& f : m.findings) told += f.kind == c.kind ? 1 + f.more : 0;
    EXPECT_EQ(told, c.count) << c.what << ": the last one kept tells the rest";
  }
}

// The groups after the twentieth: a hundred kept, all counted and placed in
// the findings as before.
TEST(CheckBounds, GroupsNotReadPastAHundredAreCounted) {
  Bytes bytes = "1995-03-04\r\n07\r\n";
  for (int i = 0; i < 350; ++i) bytes += "*,echo " + std::to_string(i) + "\r\n";
  const Analysis a = analyze(bytes, {});
  EXPECT_EQ(a.reading.unreachedCount, 330u);
  EXPECT_EQ(a.reading.unreachedMeant, 330u);
  EXPECT_EQ(a.reading.unreached.size(), kKeptOfAKind);
  EXPECT_EQ(a.reading.unreached.back().group.command, "echo 119");
  const ReportModel m = reportModel("f", a, {}, false);
  ASSERT_TRUE(m.notRead);
  EXPECT_EQ(m.notRead->more, 230u);
  bool counted = false;
  for (const Finding& f : a.findings) {
    if (f.kind == FindingKind::MoreThanTwentyGroups) counted = f.args.at(0) == "329";
  }
  EXPECT_TRUE(counted) << "the finding counts every group past the twentieth";
}

// The groups not read, counted as one reader reading on twenty at a time
// counts them, whatever the bytes: separators, quotes, markers, blanks, line
// ends of every kind, an empty last line, a field over the limit.
TEST(CheckBounds, GroupsNotReadAreCountedAsOneReaderReadsThem) {
  std::mt19937 random(11);
  const std::vector<std::string> pieces = {",",    "*", "\r\n", "\n",   "\r",      "\"",
                                           " ",    "a", "05",   "\x81", "\"a,b\"", "*,echo x\r\n",
                                           ",,,,,"};
  for (int round = 0; round < 60; ++round) {
    Bytes bytes = "1995-03-04\r\n07\r\n";
    const int n = 2000 + static_cast<int>(random() % 6000);
    for (int i = 0; i < n; ++i) bytes += pieces[random() % pieces.size()];
    if (round % 5 == 0) bytes += std::string(33000, 'x');
    if (round % 7 == 0) bytes += "\r\n";
    const FileReading r = readFile(bytes);
    if (r.record().end == ReadingEnd::DataEnd) continue;
    // One reader from the stop on, readEntries until it raises.
    MemorySource source(std::string_view(bytes).substr(memorySize(r.record().restOffset)));
    FieldReader reader(source);
    EntryList entries;
    try {
      for (;;) readEntries(reader, entries);
    } catch (const RunError&) {
    }
    std::uint64_t count = 0, meant = 0;
    for (const GroupRecord& g : reader.record().groups) {
      ++count;
      meant += !(g.kind != GroupRecord::Kind::Entry && g.fields.size() == 1 && g.fields[0].empty());
    }
    EXPECT_EQ(r.unreachedCount, count) << "round " << round;
    EXPECT_EQ(r.unreachedMeant, meant) << "round " << round;
    EXPECT_EQ(r.unreached.size(), std::min<std::uint64_t>(count, kKeptOfAKind));
  }
}

}  // namespace
}  // namespace oblimaru::check
