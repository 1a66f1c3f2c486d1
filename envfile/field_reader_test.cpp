/*
 * Checks the field reader on byte strings held in memory, first as bare fields and then as whole
 * readings. fieldsOf pulls fields until the reader raises, which shows the splitting rules alone,
 * while readAll results show how the same fields turn into hour, entries and record. The end of
 * the data is itself raised as an error, so kErrEndOfFile is the normal outcome here and 0 appears
 * only after the twentieth group. Tests that call the reading steps by hand must keep the order
 * last-run text, hour, entries, because each step takes whatever field comes next. The random
 * tests use fixed seeds, so a failing round comes back on the next run.
 */
#include "envfile/field_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "tests/support/reading.h"

namespace oblimaru {
namespace {

using test::readAll;
using namespace std::string_literals;

// Every field of the bytes, then the number of the failure that ended them.
struct Fields {
  std::vector<Bytes> values;
  // fieldsOf leaves its loop only through a raised error, so after it this holds the number of
  // that error.
  int error = 0;
};

// Works below the level of runs and groups: no field is taken as a date, an hour or a marker, so a
// case can hold any number of fields.
Fields fieldsOf(const Bytes& bytes) {
  MemorySource source(bytes);
  FieldReader reader(source);
  Fields fields;
  try {
    // The loop has no exit of its own. When readField raises, push_back is not reached, so the
    // values are exactly the fields completed before the failure.
    for (;;) fields.values.push_back(reader.readField());
  } catch (const RunError& error) {
    fields.error = error.number();
  }
  return fields;
}

// The order of trimming matters in the case a 81 40 81: the lone lead byte 81 at the end goes
// first, which uncovers the full-width space 81 40, and that goes next, leaving "a". Trimming
// blanks first would stop at the final 81 and keep the space.
TEST(FieldReader, SplitsFieldsByTheRulesOfTheFile) {
  struct Case {
    // Some literals are split in two because a hex escape takes every hex digit that follows:
    // "\x40a" would be one escape, not the byte 40h and an "a". Those with a NUL inside need the s
    // suffix, or the value would end at the NUL.
    Bytes bytes;
    std::vector<Bytes> fields;
    const char* why;
  } cases[] = {
      {"a,b\r\nc", {"a", "b", "c"}, "comma, CR LF, last field without a line end"},
      {"  a  ,  b  \r\n", {"a", "b"}, "spaces around unquoted fields"},
      {"\ta\t,b", {"a\t", "b"}, "a leading tab goes, a trailing tab stays"},
      {"\x81\x40"
       "a\x81\x40,b",
       {"a", "b"},
       "full-width spaces at both ends"},
      {"a\x81\x43"
       "b",
       {"a\x81\x43"
        "b"},
       "a full-width comma does not split"},
      {"a\x81 ,b", {"a\x81 ", "b"}, "a space that is a trail byte is no blank"},
      {"\"a,b\r\nc\"  ,d", {"a,b\r\nc", "d"}, "quoted: commas and line ends kept"},
      {"\" a \"", {" a "}, "quoted: blanks kept"},
      {"\"a\"b", {"a", "b"}, "bytes after the closing quote begin the next field"},
      {"\"a\"\"b\"", {"a", "b"}, "two quotes are two boundaries, not an escape"},
      {"\"\",x", {"", "x"}, "an empty quoted field"},
      {"\"abc", {"abc"}, "the data ends inside quotes: no error"},
      {"\"a\"\rb", {"a", "b"}, "a CR alone after the closing quote"},
      {"\"a\"\nb", {"a", "b"}, "an LF after the closing quote begins the next field"},
      {"a\"b\"", {"a\"b\""}, "a quote inside an unquoted field is ordinary"},
      {"X\nY\n", {"XY"}, "LF-only lines run together"},
      {"X\rY\r", {"X", "Y"}, "CR-only lines"},
      {"X\n\rY\r\n", {"XY"}, "a CR right after a dropped LF is dropped"},
      {"X\n\n\rY", {"XY"}, "after several dropped LFs"},
      {"X\n\r\rY", {"X", "Y"}, "a second CR ends the field"},
      {"X\nA\rY", {"XA", "Y"}, "a CR after other bytes ends the field"},
      {"a\0b,\"c\0d\""s, {"ab", "cd"}, "NUL bytes dropped, quoted or not"},
      {"ab\x1A"
       "cd",
       {"ab"},
       "Ctrl-Z ends the data"},
      {"\"ab\x1A"
       "cd\"",
       {"ab"},
       "Ctrl-Z ends the data inside quotes"},
      {"a,\r\n", {"a", ""}, "a comma at the end of a line gives an empty field"},
      {"\r\n   \r\n", {"", ""}, "an empty line and a line of spaces"},
      {"a,   ", {"a"}, "spaces before the end are no field"},
      {"ab\x81,\"cd\x81\"", {"ab", "cd"}, "a lone lead byte at a value's end dropped"},
      {"\x81\x81,\x81\"", {"\x81\x81", "\x81\""}, "lead bytes with their trails kept"},
      {"a\x81\x40\x81,b \x81", {"a", "b"}, "the lone lead byte goes before the blanks"},
      {Bytes(70, 'x') + "\t\x01\x0B" + Bytes(70, 'y') + ",\"" + Bytes(130, 'z') + "\0q\""s,
       {Bytes(70, 'x') + "\t\x01\x0B" + Bytes(70, 'y'), Bytes(130, 'z') + "q"},
       "long runs with control bytes that end nothing"},
  };
  for (const auto& c : cases) {
    const Fields got = fieldsOf(c.bytes);
    EXPECT_EQ(got.values, c.fields) << c.why;
    // Data that stops inside quotes or at a Ctrl-Z still gives its last field first; only the read
    // after that one raises.
    EXPECT_EQ(got.error, kErrEndOfFile) << c.why;
  }
}

TEST(FieldReader, EmptyDataIsTheEndOfTheFile) {
  // Three spaces count as no field because the data ends before anything but blanks is met. In the
  // last case the Ctrl-Z comes first, so the date behind it is not reached.
  for (const Bytes& bytes : {""s, "\x1A"s, "   "s,
                             "\x1A"
                             "2000-01-01\r\n"s}) {
    const auto reading = readAll(bytes);
    EXPECT_EQ(reading.error, kErrEndOfFile);
    EXPECT_EQ(reading.record.stage, ReadingStage::LastRun);
    EXPECT_FALSE(reading.record.lastRunText);
  }
}

TEST(FieldReader, LimitsAFieldTo32767Bytes) {
  const Bytes longest(32767, 'x');
  const auto kept = readAll("d\r\n07\r\n" + longest + ",*,c\r\n");
  ASSERT_EQ(kept.entries.size(), 1u);
  EXPECT_EQ(kept.entries[0].fields[0], longest);

  // One byte more stops the reading at the first byte of that field.
  const Bytes head = "d\r\n07\r\na,";
  // The field holds 32,768 bytes after its two leading spaces. The expected offset is head.size(),
  // 9, which points at those spaces and not at the first x, so that the rewrite copies the field
  // with its blanks.
  const auto cut = readAll(head + "  " + longest + "x,*,c\r\n");
  EXPECT_EQ(cut.error, kErrIllegalArgument);
  EXPECT_EQ(cut.record.end, ReadingEnd::ValueError);
  EXPECT_EQ(cut.record.restOffset, head.size());
  ASSERT_EQ(cut.record.groups.size(), 1u);
  // The field before the failure stays in the cut-off group. The field that failed is not in it,
  // as restOffset already covers its bytes.
  EXPECT_EQ(cut.record.groups[0].fields, std::vector<Bytes>{"a"});

  // In field 1, the rest is kept from the field after it.
  const Bytes first = "\"" + longest + ",\"\r\n";
  const auto field1 = readAll(first + "07\r\n");
  EXPECT_EQ(field1.error, kErrIllegalArgument);
  EXPECT_EQ(field1.record.stage, ReadingStage::LastRun);
  EXPECT_EQ(field1.record.restOffset, first.size());

  // Blanks count while they are collected: the limit is on the bytes read.
  EXPECT_EQ(readAll("d\r\n07\r\n" + longest + " ,*,c").error, kErrIllegalArgument);
}

TEST(FieldReader, ReadsTheWorkedExample) {
  const auto reading = readAll(
      "1995-03-04\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n05,20,*,A:\\DOS\\CHKDSK.EXE\r\n"
      "\x8C\x8E,*,A:\\DOS\\CHKDSK.EXE\r\n");
  EXPECT_EQ(reading.record.lastRunText, "1995-03-04");
  EXPECT_EQ(reading.hourText, "07");
  EXPECT_EQ(reading.earliestHour, 7);
  const Bytes command = "A:\\DOS\\CHKDSK.EXE";
  // The number in each entry is the position of the marker counted from 1, with the marker itself
  // included: 05, 20, * gives 3.
  const EntryList expected = {
      {{"*"}, 1, command}, {{"05", "20", "*"}, 3, command}, {{"\x8C\x8E", "*"}, 2, command}};
  EXPECT_EQ(reading.entries, expected);
  EXPECT_EQ(reading.error, kErrEndOfFile);
  EXPECT_EQ(reading.record.end, ReadingEnd::DataEnd);
}

// For "07" the bytes are 48 and 55, so 10 * 48 + 55 - 528 = 7. Only the first two bytes count,
// which is why "07:30" gives 7 as well. No range check follows: a quoted " 7" gives -153.
// Unquoted, the same blank is trimmed away, and the one byte left is too short.
TEST(FieldReader, ComputesTheEarliestHour) {
  struct Case {
    Bytes field2;
    int error;  // 0: hour as given
    int hour;
  } cases[] = {
      {"07", 0, 7},
      {"00", 0, 0},
      {"23", 0, 23},
      {"07:30", 0, 7},
      {"\" 7\"", 0, -153},                    // a quoted space counts: 10 * 32 + 55 - 528
      {"\xFF\xFF", 0, 10 * 255 + 255 - 528},  // bytes are unsigned
      {"7", kErrIllegalArgument, 0},
      {" 7", kErrIllegalArgument, 0},
      {"7 ", kErrIllegalArgument, 0},
      {"", kErrIllegalArgument, 0},
  };
  for (const auto& c : cases) {
    const auto reading = readAll("1995-03-04\r\n" + c.field2 + "\r\n");
    // A good hour is followed by no entries, so the reading goes on and ends with kErrEndOfFile.
    EXPECT_EQ(reading.error, c.error ? c.error : kErrEndOfFile) << c.field2;
    if (c.error == 0) {
      EXPECT_EQ(reading.earliestHour, c.hour) << c.field2;
    }
    if (c.error == kErrIllegalArgument) {
      // hourText is set before the failure.
      EXPECT_EQ(reading.record.hourText, std::optional<Bytes>(reading.hourText));
      EXPECT_EQ(reading.record.stage, ReadingStage::Hour);
      // The date and its CR LF take 12 bytes and the CR LF after field 2 takes 2 more. The offset
      // lies behind field 2, although that field raised the error, because hourText already holds
      // it. For "7" it is 15.
      EXPECT_EQ(reading.record.restOffset, 14 + c.field2.size());
    }
  }
  const auto dateOnly = readAll("1995-03-04\r\n");
  EXPECT_EQ(dateOnly.error, kErrEndOfFile);
  EXPECT_EQ(dateOnly.record.stage, ReadingStage::Hour);
  EXPECT_FALSE(dateOnly.record.hourText);
}

// Line ends and commas separate fields alike, so a group is bounded only by its marker and the one
// field after it. In "*,a,b" the command is "a", and "b" becomes the first selector of the next
// group.
TEST(FieldReader, GroupsFieldsIntoEntries) {
  const Bytes head = "1995-03-04\r\n07\r\n";
  struct Case {
    Bytes body;
    EntryList entries;
    const char* why;
  } cases[] = {
      {"05\r\n20\r\n*\r\nC\r\n", {{{"05", "20", "*"}, 3, "C"}}, "one field per line"},
      {"05,20\r\n*,C\r\n", {{{"05", "20", "*"}, 3, "C"}}, "an entry over two lines"},
      {"C\r\n*,C\r\n", {{{"C", "*"}, 2, "C"}}, "a missing marker takes the next line"},
      {"\"*\",C\r\n  *  ,D", {{{"*"}, 1, "C"}, {{"*"}, 1, "D"}}, "quoted or spaced markers"},
      {"\x81\x96,*,C", {{{"\x81\x96", "*"}, 2, "C"}}, "a full-width asterisk is no marker"},
      {"*,\" a,b \"\r\n", {{{"*"}, 1, " a,b "}}, "a quoted command keeps commas, spaces"},
      {"*,a,b\r\n*,c", {{{"*"}, 1, "a"}, {{"b", "*"}, 2, "c"}}, "unquoted command ends at comma"},
      {"*,*,*,\r\n", {{{"*"}, 1, "*"}, {{"*"}, 1, ""}}, "a command may be * or empty"},
  };
  for (const auto& c : cases) {
    const auto reading = readAll(head + c.body);
    EXPECT_EQ(reading.entries, c.entries) << c.why;
    EXPECT_EQ(reading.error, kErrEndOfFile) << c.why;
  }
}

// Builds count fields: count - 1 copies of value, each with a comma, then last. joined(3, "s",
// "*") gives "s,s,*", so a count of 30 puts the marker in the thirtieth read.
Bytes joined(int count, const Bytes& value, const Bytes& last) {
  Bytes line;
  for (int i = 1; i < count; ++i) line += value + ",";
  return line + last;
}

TEST(FieldReader, KeepsGroupsThatGiveNoEntry) {
  const Bytes head = "1995-03-04\r\n07\r\n";
  // The marker as the 30th read is accepted.
  const auto thirty = readAll(head + joined(30, "s", "*") + ",C\r\n");
  ASSERT_EQ(thirty.entries.size(), 1u);
  EXPECT_EQ(thirty.entries[0].markerIndex, 30);

  // Thirty reads without a marker: an incomplete group; the 31st field
  // begins the next group.
  const auto incomplete = readAll(head + joined(30, "s", "s") + "\r\n*,C\r\n");
  // The two groups are the incomplete one and the entry. The reader then starts a third group, but
  // the data ends before its first field, and such a group leaves no record.
  ASSERT_EQ(incomplete.record.groups.size(), 2u);
  EXPECT_EQ(incomplete.record.groups[0].kind, GroupRecord::Kind::Incomplete);
  EXPECT_EQ(incomplete.record.groups[0].fields, std::vector<Bytes>(30, "s"));
  EXPECT_EQ(incomplete.entries, (EntryList{{{"*"}, 1, "C"}}));

  // A marker as the last field: its command read fails and the group is cut off.
  const auto cut = readAll(head + "*,C\r\n05,*\r\n");
  EXPECT_EQ(cut.error, kErrEndOfFile);
  EXPECT_EQ(cut.entries.size(), 1u);
  ASSERT_EQ(cut.record.groups.size(), 2u);
  EXPECT_EQ(cut.record.groups[1].kind, GroupRecord::Kind::CutOff);
  // The marker is kept as a field here because no entry was made to hold it.
  EXPECT_EQ(cut.record.groups[1].fields, (std::vector<Bytes>{"05", "*"}));
}

TEST(FieldReader, StopsAfterTwentyGroups) {
  Bytes body;
  for (int i = 0; i < 20; ++i) body += "*,C" + std::to_string(i) + "\r\n";
  const Bytes head = "1995-03-04\r\n07\r\n";
  const Bytes rest = "  *,never read\r\n";
  const auto reading = readAll(head + body + rest);
  EXPECT_EQ(reading.error, 0);
  EXPECT_EQ(reading.entries.size(), 20u);
  EXPECT_EQ(reading.record.end, ReadingEnd::GroupLimit);
  // The head has 16 bytes and the body 10 * 6 + 10 * 7 = 130, so the offset is 146. It points at
  // the two spaces before the unread marker: the reader must not skip blanks ahead of a field it
  // will not read.
  EXPECT_EQ(reading.record.restOffset, head.size() + body.size());
}

TEST(FieldReader, ReadsOnlyTheBlocksItNeeds) {
  // A quiet run reads field 1 and stops: a large file costs one block.
  const Bytes file = "1995-03-04\r\n07\r\n" + Bytes(10 << 20, 'x');
  MemorySource source(file);
  FieldReader reader(source);
  EXPECT_EQ(readLastRunText(reader), "1995-03-04");
  // An upper bound, not the block size itself: a smaller block passes, but one over 64 KiB or a
  // second read that goes past it fails.
  EXPECT_LE(source.consumed(), 64u * 1024u);
}

TEST(FieldReader, ReadFailureIsRecordedAndRaised) {
  // The first call hands out 18 bytes that stop right after the marker's comma, and later calls
  // raise. Date, hour and marker are thus complete, and the failure falls on the command.
  struct FailingSource : ByteSource {
    int calls = 0;
    std::size_t read(std::span<char> buffer) override {
      if (calls++ == 0) {
        const Bytes head = "1995-03-04\r\n07\r\n*,";
        std::copy(head.begin(), head.end(), buffer.begin());
        return head.size();
      }
      raiseError(kErrIoDevice);
    }
  } source;
  FieldReader reader(source);
  Bytes hourText;
  EntryList entries;
  readLastRunText(reader);
  readEarliestHour(reader, hourText);
  try {
    readEntries(reader, entries);
    FAIL() << "the read failure must be raised";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), kErrIoDevice);
  }
  EXPECT_EQ(reader.record().end, ReadingEnd::ReadFailure);
  EXPECT_EQ(reader.record().errorNumber, kErrIoDevice);
  // An entry is appended only once its command has been read, so the marker alone leaves the list
  // empty.
  EXPECT_TRUE(entries.empty());
}

TEST(FieldReader, ClosedReaderReadsNothing) {
  MemorySource source("a,b");
  FieldReader reader(source);
  EXPECT_EQ(reader.readField(), "a");
  reader.close();
  // The field "b" is still unread at this point; closing makes the read fail even though data is
  // left.
  EXPECT_THROW(reader.readField(), RunError);
  FieldReader nothingOpen;
  try {
    nothingOpen.readField();
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), kErrEndOfFile);
  }
}

// A source that hands out its bytes a few at a time, so that every byte of
// the syntax meets a block border somewhere.
class TrickleSource : public ByteSource {
 public:
  TrickleSource(std::string_view bytes, unsigned seed) : bytes_(bytes), random_(seed) {}
  std::size_t read(std::span<char> buffer) override {
    // The middle term lies between 1 and 7, so for a buffer with room the count is 0 only when no
    // bytes are left. A 0 any earlier could be taken for the end of the data.
    const std::size_t count =
        std::min({buffer.size(), std::size_t{1} + random_() % 7, bytes_.size() - offset_});
    std::copy_n(bytes_.data() + offset_, count, buffer.data());
    offset_ += count;
    return count;
  }

 private:
  // A view, not a copy: the string passed in must outlive the source.
  std::string_view bytes_;
  std::size_t offset_ = 0;
  std::mt19937 random_;
};

TEST(FieldReader, BlockBordersChangeNothing) {
  std::mt19937 random(19950306);
  const Bytes alphabet = "a *,\"\r\n\t\x1A\x81\x40"s + '\0';
  for (int round = 0; round < 500; ++round) {
    // A valid date and hour come first, so that the random bytes fall into the groups and do not
    // stop the reading at an earlier stage.
    Bytes bytes = "d\r\n07\r\n";
    for (std::size_t n = random() % 300; n > 0; --n) bytes += alphabet[random() % alphabet.size()];
    // Runs of up to 99 plain bytes are longer than the 64 that the fast scan passes at once, so
    // the whole reading can take that path while the trickled one gets the same bytes in small
    // pieces.
    bytes += Bytes(random() % 100, 'x') + "," + Bytes(random() % 100, 'y') + "\r\n*,c";
    TrickleSource source(bytes, round);
    FieldReader reader(source);
    Bytes hourText;
    EntryList entries;
    try {
      readLastRunText(reader);
      readEarliestHour(reader, hourText);
      readEntries(reader, entries);
    } catch (const RunError&) {
    }
    const auto whole = readAll(bytes);
    ASSERT_EQ(reader.record(), whole.record) << testing::PrintToString(bytes);
    ASSERT_EQ(entries, whole.entries);
  }
}

// Random bytes rich in the bytes that matter: the reader never crashes, never
// reads out of range (the sanitizer build checks) and keeps its limits.
TEST(FieldReader, SurvivesRandomBytes) {
  std::mt19937 random(20240611);
  const Bytes alphabet = "a *,\"\r\n\t\x1A\x81\x40\xE0\xFC"s + '\0';
  for (int round = 0; round < 3000; ++round) {
    // No valid head is put in front, so a round can stop at any stage, and a length of 0 is
    // possible too.
    Bytes bytes(random() % 400, '\0');
    for (char& b : bytes) {
      // About one byte in four can have any value; the rest come from the alphabet, so that
      // separators, quotes and lead bytes meet often.
      b = random() % 4 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    }
    const auto reading = readAll(bytes);
    EXPECT_LE(reading.entries.size(), 20u);
    // Equality is allowed: when the data runs out without a Ctrl-Z, the offset is the physical
    // end.
    EXPECT_LE(reading.record.restOffset, bytes.size());
    for (const auto& entry : reading.entries) {
      ASSERT_GE(entry.markerIndex, 1);
      ASSERT_LE(entry.markerIndex, 30);
      EXPECT_EQ(entry.fields.back(), "*");
    }
  }
}

}  // namespace
}  // namespace oblimaru
