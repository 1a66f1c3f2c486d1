/*
 * Old file bytes go through readAll and the rewrite, and the result is compared with what must
 * come out. Tables of cases pin exact bytes and backup decisions. Files built from fixed seeds
 * then check properties that hold whatever the content: the rewritten file reads as the old one
 * did, a second rewrite changes nothing, and the head followed by the streamed rest is the whole
 * file. A failed ASSERT leaves just the helper it stands in, so the loops ask HasFailure and stop
 * at the first bad file.
 */
#include "envfile/rewrite_format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "errortrap/error_number.h"
#include "errortrap/memory_size.h"
#include "tests/support/reading.h"

namespace oblimaru {
namespace {

using namespace std::string_literals;
using test::readAll;

// Ten bytes, the longest field 1 that needsBackup lets pass.
constexpr std::string_view kDate = "1995-03-05";

// The old file read as a run reads it, then rewritten with kDate.
Bytes rewritten(const Bytes& old) {
  const auto reading = readAll(old);
  // The rest is cut from the old bytes at restOffset, which must not lie past their end: substr
  // would throw there.
  return formatEnvironmentFile(kDate, reading.record, reading.hourText, reading.entries,
                               std::string_view(old).substr(memorySize(reading.record.restOffset)));
}

TEST(RewriteFormat, WritesTheWorkedExampleByteForByte) {
  const Bytes old =
      "1995-03-04\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n05,20,*,A:\\DOS\\CHKDSK.EXE\r\n"
      "\x8C\x8E,*,A:\\DOS\\CHKDSK.EXE\r\n";
  const Bytes expected =
      "1995-03-05\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n05,20,*,A:\\DOS\\CHKDSK.EXE\r\n"
      "\x8C\x8E,*,A:\\DOS\\CHKDSK.EXE\r\n";
  EXPECT_EQ(rewritten(old), expected);
  EXPECT_EQ(expected.size(), 88u);
}

TEST(RewriteFormat, WithNothingReadWritesTheDateAndAnEmptyLine) {
  EXPECT_EQ(formatEnvironmentFile(kDate, ReadingRecord{}, "", {}, ""), "1995-03-05\r\n\r\n");
}

TEST(RewriteFormat, KeepsEverythingTheReadingSaw) {
  // Fields with no marker among them: the reader closes them as a group without an entry, and the
  // next field begins a new group.
  const Bytes thirty = "s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s,s";
  Bytes twenty;
  // The reading stops after twenty groups, so whatever a case puts behind these is unread rest and
  // must come back byte for byte, blanks and open quote included.
  for (int i = 0; i < 20; ++i) twenty += "*,c\r\n";
  const Bytes big(32768, 'x');
  struct Case {
    Bytes old, expected;
    const char* why;
  } cases[] = {
      {"d\r\n07\r\n 05 \r\n 20,\"*\",  A:\\X.EXE  \r\n",
       "1995-03-05\r\n07\r\n05,20,*,A:\\X.EXE\r\n", "spread out, spaced and quoted: one bare line"},
      {"d\r\n07:30\r\n05,,*,\r\n", "1995-03-05\r\n07:30\r\n05,,*,\r\n",
       "the hour text as read; empty selector and command"},
      {"d\r\n07\r\n*,\"copy a,b\"\r\n*,\" x \"\r\n*,\"a\r\nb\"\r\n",
       "1995-03-05\r\n07\r\n*,\"copy a,b\"\r\n*,\" x \"\r\n*,\"a\r\nb\"\r\n",
       "values the bare form cannot carry are quoted"},
      {"d\r\n07\r\n*,\t\"quoted\" name\r\n", "1995-03-05\r\n07\r\n*,\t\"quoted\" name\r\n",
       "a value that begins with a quote gets a TAB"},
      {"d\r\n\" 7\"\r\n", "1995-03-05\r\n\" 7\"\r\n", "a quoted hour text stays quoted"},
      {"d\r\n07\r\n" + thirty + "\r\n*,c\r\n", "1995-03-05\r\n07\r\n" + thirty + "\r\n*,c\r\n",
       "an incomplete group on its own line"},
      {"d\r\n07\r\n*,c\r\n05,20,*", "1995-03-05\r\n07\r\n*,c\r\n05,20,*\r\n",
       "a group cut off by the end of the data stays cut off"},
      {"d\r\n07\r\n05,\r\n", "1995-03-05\r\n07\r\n05,\r\n", "a cut-off group's empty last field"},
      {"d\r\n7\r\n*, never, read \r\n\x1A", "1995-03-05\r\n7\r\n*, never, read \r\n\x1A",
       "after a one-byte hour text the rest is copied unchanged"},
      {"d\r\n07\r\n" + twenty + "  extra ,\"x\r\n",
       "1995-03-05\r\n07\r\n" + twenty + "  extra ,\"x\r\n",
       "after the twentieth group the rest is copied unchanged"},
      {"d\r\n07\r\n*,c\r\n\x1A", "1995-03-05\r\n07\r\n*,c\r\n", "a Ctrl-Z that ends the file goes"},
      {"d\r\n07\r\n*,c\r\n\x1A"
       "old,*,x\r\n",
       "1995-03-05\r\n07\r\n*,c\r\n\x1A"
       "old,*,x\r\n",
       "a Ctrl-Z with bytes after it stays with them"},
      {"d\r\n07\r\na,b," + big + ",*,c\r\n", "1995-03-05\r\n07\r\na,b\r\n" + big + ",*,c\r\n",
       "a field over the limit: the group so far, then the rest from that field"},
      {"d\r\n" + big + "\r\n*,c\r\n", "1995-03-05\r\n" + big + "\r\n*,c\r\n",
       "an hour field over the limit stays field 2"},
      {big + "\r\n07\r\n*,c\r\n", "1995-03-05\r\n07\r\n*,c\r\n",
       "field 1 over the limit is replaced, the rest from field 2 kept"},
      {"", "1995-03-05\r\n\r\n", "an empty file"},
      {"\x1A", "1995-03-05\r\n\r\n", "a file of one Ctrl-Z"},
      {"d\r\n", "1995-03-05\r\n\r\n", "only the date line"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten(c.old), c.expected) << c.why;
}

TEST(RewriteFormat, BacksUpAFieldOneLongerThanADate) {
  EXPECT_FALSE(needsBackup(readAll("1995-03-04\r\n07\r\n").record));
  EXPECT_FALSE(needsBackup(readAll("").record));
  // An LF ends no field, so field 1 runs on to the comma and reads as "1995-03-0407*", 13 bytes
  // where ten are allowed.
  EXPECT_TRUE(needsBackup(readAll("1995-03-04\n07\n*,c\n").record));  // LF-only lines
  // Here field 1 has no text at all, as the reading failed inside it; needsBackup answers from the
  // stage and the kind of end instead.
  EXPECT_TRUE(needsBackup(readAll(Bytes(40000, 'x')).record));
}

// A backup whenever the rewrite would change more than field 1; none for a
// file as the program writes it.
TEST(RewriteFormat, KeepsABackupWhenMoreThanFieldOneWouldChange) {
  struct Case {
    Bytes old;
    bool backup;
    const char* why;
  } cases[] = {
      {"1995-03-04\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n", false, "as the program writes it"},
      {"1995-03-04\r\n\r\n", false, "a file the program created"},
      {"1995-03-04\r\n07\r\n*,echo \x8D\xA1\x93\xFA\x82\xCD\x8C\x8E\r\n", false,
       "Shift-JIS text read whole"},
      {"1995-03-04\r\n07\r\n*,echo \xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE6\x9C\x88\r\n", true,
       "UTF-8 whose last byte reads as a lone lead byte"},
      {"1995-03-04\r\n07\r\n*,echo  \r\n", true, "trailing blanks"},
      {"1995-03-04\r\n07\r\n*,\"echo\"\r\n", true, "quotes the rewrite drops"},
      {"1995-03-04\r\n07\r\n*,echo\n", true, "an LF line end"},
      {"1995-03-04\r\n07\r\n*,echo\r\n\x1A", true, "a Ctrl-Z at the end"},
      {"1995-03-04 by hand\r\n07\r\n", true, "field 1 past ten bytes"},
      {"1995-03-04", true, "no line end after field 1"},
  };
  for (const auto& c : cases) {
    const auto reading = readAll(c.old);
    // The comparison uses the file's own field 1, so a new date alone is no reason for a backup.
    // With no line end after field 1, the 10 old bytes would become 14. The "by hand" file would
    // be written back unchanged and is kept because its field 1 has 18 bytes.
    EXPECT_EQ(keepsBackup(reading.record, reading.hourText, reading.entries, c.old), c.backup)
        << c.why;
  }
}

// A random environment file rich in what makes the rewrite hard: values with
// commas, line ends, blanks, quotes and lead bytes, markers in several forms,
// incomplete and cut-off groups, more than twenty groups, Ctrl-Z with bytes
// after it, a one-byte hour text and fields over the limit.
class FileGenerator {
 public:
  explicit FileGenerator(unsigned seed) : random_(seed) {}

  Bytes file() {
    Bytes out = pick({"1995-03-04", "\"1995-03-04\"", " 1995-03-04 ", ""}) + separator();
    out += pick({"07", "7", "\" 7\"", "07:30", "", "23"}) + separator();
    // One file in six gets 21 to 24 groups, past the twenty a reading takes; the others get 0 to
    // 7.
    const int groups = chance(6) ? 21 + roll(4) : roll(8);
    for (int g = 0; g < groups; ++g) {
      // One group in eight gets 30 to 32 selectors, enough to fill a group before its marker
      // comes; the others get 0 to 3.
      const int selectors = chance(8) ? 30 + roll(3) : roll(4);
      for (int s = 0; s < selectors; ++s) out += field() + separator();
      if (chance(10)) break;  // the file ends inside the group
      // Each form reads as the marker: quotes are taken off, and spaces and the full-width space
      // are trimmed.
      out += pick({"*", "\"*\"", " * ", "\x81\x40*"}) + separator();
      // The last group loses its separator half the time, so that files also end right after a
      // command.
      out += field() + (g + 1 < groups || chance(2) ? separator() : "");
    }
    // The commas make the long run a field of its own unless it lands inside quotes. The + 1 lets
    // it also go at the very end.
    if (chance(15)) out.insert(random_() % (out.size() + 1), "," + Bytes(32768, 'x') + ",");
    // Half of these end in a lone Ctrl-Z, which the rewrite drops. The others have at least a
    // separator behind it, since a separator is never empty, and so keep it.
    if (chance(5)) out += "\x1A" + (chance(2) ? field() + separator() : "");
    return out;
  }

 private:
  // Gives 0 to n - 1; n must be above 0.
  int roll(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  bool chance(int n) { return roll(n) == 0; }
  Bytes pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + roll(static_cast<int>(choices.size())));
  }
  // An entry listed twice is drawn twice as often. A lone LF separates nothing outside quotes, so
  // the fields on either side of it run together and a file may hold fewer fields than were
  // generated.
  Bytes separator() { return pick({",", "\r\n", "\r\n", ",", "\r", "\n", " , ", "\r\n\r\n"}); }
  Bytes value() {
    Bytes v;
    const int pieces = roll(5);
    for (int i = 0; i < pieces; ++i) {
      v += pick({"a", "05", "\x8C\x8E", " ", "\t", "\x81\x40", ",", "\r\n", "\n", "\r", "\x81",
                 "\"", "A:\\DOS\\X.EXE", "\x81\x43"});
    }
    return v;
  }
  Bytes field() {
    Bytes v = value();
    // A value that holds a quote stays bare, because that quote would close the field early.
    if (v.find('"') == Bytes::npos && chance(2)) return "\"" + v + "\"";
    return v;
  }

  std::mt19937 random_;
};

// The property: reading the rewritten file gives the same hour text, entries,
// groups without entry and unread rest as reading the old one; only the date
// differs.
void expectSameReading(const Bytes& old) {
  const auto before = readAll(old);
  // Such a reading never got past field 1. The rewrite puts the date there, so the next reading
  // goes on into fields the old one did not see, and the two cannot agree.
  if (before.record.stage == ReadingStage::LastRun && before.error == kErrIllegalArgument)
    return;  // own case
  const Bytes next = rewritten(old);
  const auto after = readAll(next);
  SCOPED_TRACE(testing::PrintToString(old));
  ASSERT_EQ(after.record.lastRunText, std::optional<Bytes>(kDate));
  EXPECT_EQ(after.hourText, before.hourText);
  EXPECT_EQ(after.entries, before.entries);
  EXPECT_EQ(after.record.groups, before.record.groups);
  // Both sides pass through keptRest because a lone Ctrl-Z is gone after the rewrite: an old rest
  // of one Ctrl-Z must match an empty new one.
  EXPECT_EQ(keptRest(std::string_view(next).substr(memorySize(after.record.restOffset))),
            keptRest(std::string_view(old).substr(memorySize(before.record.restOffset))));
  if (before.record.hourText) {
    EXPECT_EQ(after.error, before.error);
    EXPECT_EQ(after.record.end, before.record.end);
  }
  // Rewriting again changes nothing more.
  EXPECT_EQ(rewritten(next), next);
}

TEST(RewriteFormat, RewrittenFilesReadTheSame) {
  FileGenerator generator(19950305);
  for (int round = 0; round < 3000; ++round) {
    expectSameReading(generator.file());
    if (HasFailure()) return;
  }
}

TEST(RewriteFormat, RewrittenRandomBytesReadTheSame) {
  std::mt19937 random(19950304);
  const Bytes alphabet = "a *,\"\r\n\t\x1A\x81\x40\xE0\x43"s + '\0';
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes(random() % 200, '\0');
    for (char& b : bytes) b = alphabet[random() % alphabet.size()];
    // Behind a good date and hour the random bytes land in the groups; alone, they also strike
    // fields 1 and 2.
    expectSameReading("d\r\n07\r\n" + bytes);
    expectSameReading(bytes);
    if (HasFailure()) return;
  }
}

// The rewrite forms only the head and streams the rest: the head followed by
// the kept rest is the whole file formatEnvironmentFile would write, and the
// backup decision told the kind of rest, then the head, is keepsBackup's.
void expectHeadAndRestAgree(const Bytes& old) {
  const auto reading = readAll(old);
  const std::string_view rest = std::string_view(old).substr(
      memorySize(std::min<std::uint64_t>(reading.record.restOffset, old.size())));
  // The old bytes [0, restOffset), which headKeptAsIs is measured against.
  const std::string_view head = std::string_view(old).substr(0, old.size() - rest.size());
  const RestKind kind = rest.empty()     ? RestKind::Empty
                        : rest == "\x1A" ? RestKind::LoneCtrlZ
                                         : RestKind::Other;
  SCOPED_TRACE(testing::PrintToString(old));
  EXPECT_EQ(formatHead(kDate, reading.record, reading.hourText, reading.entries,
                       kind != RestKind::Other) +
                Bytes(kind == RestKind::Other ? rest : ""),
            rewritten(old));
  const auto same = headKeptAsIs(reading.record, reading.hourText, reading.entries, kind);
  // No head means the old file is kept whatever it holds; otherwise it is kept when the heads
  // differ.
  EXPECT_EQ(!same || *same != head,
            keepsBackup(reading.record, reading.hourText, reading.entries, old));
}

TEST(RewriteFormat, TheHeadAndTheStreamedRestMakeTheWholeFile) {
  // In the last case the head is rewritten as the date and CR LF, 12 bytes, where the old head
  // ends in a comma and has 11: a backup is kept.
  const Bytes cases[] = {
      "1995-03-04\r\n07\r\n*,echo\r\n",               // no rest
      "1995-03-04\r\n07\r\n*,echo\r\n\x1A",           // a lone Ctrl-Z: dropped
      "1995-03-04\r\n07\r\n*,echo\r\n\x1A*,x",        // a Ctrl-Z with bytes after it: kept
      "1995-03-04 by hand\r\n07\r\n",                 // field 1 past ten bytes
      "1995-03-04," + Bytes(32768, 'x') + ",07\r\n",  // field 2 over the limit
  };
  for (const Bytes& old : cases) expectHeadAndRestAgree(old);
  FileGenerator generator(19950306);
  for (int round = 0; round < 3000; ++round) {
    expectHeadAndRestAgree(generator.file());
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace oblimaru
