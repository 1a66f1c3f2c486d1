// The field reader on any file bytes.
//
// Each input is read four ways: by bare readField calls, and as a run reads it
// (readLastRunText, readEarliestHour, readEntries) from a source that hands
// out all it can, from one that hands out pieces of 1 to 97 bytes, and cut at
// its first Ctrl-Z. Checked:
// - every field at most 32,767 bytes, with no NUL, no Ctrl-Z and no lone lead
//   byte at its end; only errors 62 and 5; after 62, every read fails with 62;
// - the run's reading equals the one a reference builds from the bare field
//   sequence by the grouping rules: field 1, field 2 of at least two bytes,
//   at most 20 groups of at most 30 reads, the command after the marker;
// - the reading and its record do not depend on how the source splits its
//   bytes, and nothing after a Ctrl-Z counts;
// - the record agrees with what the run got: its entries are the groups of
//   kind Entry, the end and the error number match, and the rest starts
//   where the reading stopped, never past the data.
// Inputs beginning with FE FE are also inflated (env_reading.h) to reach the
// field limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/env_reading.h"
#include "fuzz/fuzz_check.h"

namespace oblimaru::fuzz {
namespace {

// The input being checked, for the messages of a broken promise.
std::string_view gData;
std::string in() { return " in \"" + escaped(gData) + "\""; }

void checkFields(const FieldSequence& s) {
  for (std::size_t i = 0; i < s.values.size(); ++i) {
    const Bytes& v = s.values[i];
    auto at = [&] { return "field " + std::to_string(i + 1) + in(); };
    FUZZ_CHECK(v.size() <= kMaxFieldBytes, at() + ": " + std::to_string(v.size()) + " bytes");
    FUZZ_CHECK(v.find('\0') == Bytes::npos, "NUL kept in " + at());
    FUZZ_CHECK(v.find('\x1A') == Bytes::npos, "Ctrl-Z kept in " + at());
    FUZZ_CHECK(!endsInLoneLeadByte(v), "lone lead byte kept at the end of " + at());
  }
  FUZZ_CHECK(s.error == 62 || s.error == 5, "error " + std::to_string(s.error) + in());
  // The reader has ended: the next read fails the same way.
  FUZZ_CHECK(s.error != 62 || s.errorAfterEnd == 62,
             "a read after the end gave " + std::to_string(s.errorAfterEnd) + in());
}

void checkAgainstReference(std::string_view data, const RunReading& run, const FieldSequence& s) {
  const ReferenceReading ref = referenceReading(s);
  FUZZ_CHECK(
      run.lastRunText == ref.lastRunText,
      "field 1 " + describe(run.lastRunText) + ", reference " + describe(ref.lastRunText) + in());
  FUZZ_CHECK(run.hourText == ref.hourText, "hour text " + describe(run.hourText) + ", reference " +
                                               describe(ref.hourText) + in());
  FUZZ_CHECK(run.error == ref.error, "error " + std::to_string(run.error) + ", reference " +
                                         std::to_string(ref.error) + in());
  FUZZ_CHECK(
      run.record.groups == recordedForm(ref.groups),
      "groups " + describe(run.record.groups) + "\n  reference " + describe(ref.groups) + in());
  FUZZ_CHECK(run.entries == entriesOf(ref.groups), "entries differ from the Entry groups" + in());
  FUZZ_CHECK(run.entries.size() <= static_cast<std::size_t>(kMaxGroups), "over 20 entries" + in());
  for (const ScheduleEntry& e : run.entries) {
    FUZZ_CHECK(e.markerIndex >= 1 && e.markerIndex <= kMaxGroupReads &&
                   e.fields.size() == static_cast<std::size_t>(e.markerIndex) &&
                   e.fields.back() == "*",
               "entry with markerIndex " + std::to_string(e.markerIndex) + in());
  }
  if (run.earliestHour) {
    const int expected = 10 * static_cast<unsigned char>((*run.hourText)[0]) +
                         static_cast<unsigned char>((*run.hourText)[1]) - 528;
    FUZZ_CHECK(*run.earliestHour == expected,
               "earliest hour " + std::to_string(*run.earliestHour) + in());
  }

  // The record: how and where the reading stopped.
  const ReadingRecord& rec = run.record;
  FUZZ_CHECK(rec.errorNumber == run.error,
             "record error " + std::to_string(rec.errorNumber) + in());
  const ReadingEnd expectedEnd = run.error == 0    ? ReadingEnd::GroupLimit
                                 : run.error == 62 ? ReadingEnd::DataEnd
                                                   : ReadingEnd::ValueError;
  FUZZ_CHECK(rec.end == expectedEnd,
             "record end does not match error " + std::to_string(run.error) + in());
  FUZZ_CHECK(rec.restOffset <= data.size(), "rest offset " + std::to_string(rec.restOffset) + in());
  const std::size_t used = ref.fieldsUsed;
  if (run.error == 0) {
    FUZZ_CHECK(rec.restOffset == s.offsetAfter[used - 1],
               "after twenty groups the rest starts at " + std::to_string(rec.restOffset) +
                   ", not after the last field read at " + std::to_string(s.offsetAfter[used - 1]) +
                   in());
  } else if (run.error == 62) {
    FUZZ_CHECK(rec.restOffset == s.record.restOffset,
               "at the end of the data the rest starts at " + std::to_string(rec.restOffset) +
                   ", the bare reader's end at " + std::to_string(s.record.restOffset) + in());
  } else if (rec.stage == ReadingStage::Hour && run.hourText) {
    FUZZ_CHECK(rec.restOffset == s.offsetAfter[1], "after a short hour text the rest starts at " +
                                                       std::to_string(rec.restOffset) + in());
  } else if (rec.stage != ReadingStage::LastRun) {
    // A field over the limit: the rest starts where that field starts.
    FUZZ_CHECK(
        used >= 1 && rec.restOffset == s.offsetAfter[used - 1],
        "the rest of a field over the limit starts at " + std::to_string(rec.restOffset) + in());
  }
}

bool sameReading(const RunReading& a, const RunReading& b) {
  return a.record == b.record && a.entries == b.entries && a.error == b.error &&
         a.hourText == b.hourText && a.lastRunText == b.lastRunText &&
         a.earliestHour == b.earliestHour;
}

void checkFile(std::string_view data) {
  gData = data;
  const FieldSequence fields = readFieldSequence(data);
  checkFields(fields);
  const RunReading whole = readRun(data);
  checkAgainstReference(data, whole, fields);

  ChunkedSource pieces(data, seedOf(data));
  FUZZ_CHECK(sameReading(readRun(pieces), whole),
             "the reading depends on the pieces the source hands out" + in());

  const std::size_t ctrlZ = data.find('\x1A');
  if (ctrlZ != std::string_view::npos) {
    FUZZ_CHECK(whole.record.restOffset <= ctrlZ, "the rest starts after the Ctrl-Z" + in());
    FUZZ_CHECK(sameReading(readRun(data.substr(0, ctrlZ)), whole),
               "bytes after a Ctrl-Z changed the reading" + in());
  }
}

}  // namespace
}  // namespace oblimaru::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  oblimaru::fuzz::checkFile(input);
  if (auto big = oblimaru::fuzz::inflated(input)) oblimaru::fuzz::checkFile(*big);
  return 0;
}
