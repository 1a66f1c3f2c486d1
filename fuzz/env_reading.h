// What the fuzz targets of the environment file share: inputs that can hold
// fields over the 32,767-byte limit, a source that hands out its bytes in
// small pieces, a run's reading of a file, and a reference that builds the
// reading from the bare field sequence by the grouping rules alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "envfile/field_reader.h"
#include "envfile/field_text.h"
#include "envfile/rewrite_format.h"
#include "envfile/store/byte_source.h"
#include "errortrap/memory_size.h"
#include "errortrap/run_error.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/reading.h"

namespace oblimaru::fuzz {

using test::describe;
using test::readRun;
using test::RunReading;

// The file bytes of an input: the input itself, unless it begins with
// FE FE. Then the rest is a recipe: FE n b stands for (n + 1) * 128 copies of
// byte b (n = 255 gives 32,768, one more than a field may hold), any other
// byte stands for itself. So a few bytes of input reach the field limit.
inline std::optional<std::string> inflated(std::string_view input) {
  if (input.size() < 2 || input[0] != '\xFE' || input[1] != '\xFE') return std::nullopt;
  std::string out;
  for (std::size_t i = 2; i < input.size() && out.size() < (1u << 17); ++i) {
    if (input[i] == '\xFE' && i + 2 < input.size()) {
      const std::size_t count = (static_cast<unsigned char>(input[i + 1]) + 1u) * 128u;
      out.append(count, input[i + 2]);
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

// Hands out the bytes in pieces of 1 to 97 bytes chosen by a fixed sequence
// from the seed, so that every byte of the field syntax meets a block border
// of the reader somewhere.
class ChunkedSource : public ByteSource {
 public:
  ChunkedSource(std::string_view bytes, std::uint32_t seed) : bytes_(bytes), state_(seed | 1u) {}
  std::size_t read(std::span<char> buffer) override {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    const std::size_t piece = (state_ % 4 == 0) ? 1 : 1 + state_ % 97;
    const std::size_t count = std::min({buffer.size(), piece, bytes_.size() - offset_});
    std::copy_n(bytes_.data() + offset_, count, buffer.data());
    offset_ += count;
    return count;
  }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
  std::uint32_t state_;
};

inline std::uint32_t seedOf(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < bytes.size() && i < 64; ++i) {
    h = (h ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
  }
  return h ^ static_cast<std::uint32_t>(bytes.size());
}

// Every field of the bytes by bare readField calls, the offset after each,
// and the failure that ended them.
struct FieldSequence {
  std::vector<Bytes> values;
  std::vector<std::uint64_t> offsetAfter;
  int error = 0;
  int errorAfterEnd = 0;  // after a 62: the number of one more read
  ReadingRecord record;   // the bare reader's record at its failure
};

inline FieldSequence readFieldSequence(std::string_view bytes) {
  MemorySource source(bytes);
  FieldReader reader(source);
  FieldSequence s;
  try {
    for (;;) {
      s.values.push_back(reader.readField());
      s.offsetAfter.push_back(reader.offset());
    }
  } catch (const RunError& error) {
    s.error = error.number();
  }
  if (s.error == 62) {
    try {
      reader.readField();
    } catch (const RunError& error) {
      s.errorAfterEnd = error.number();
    }
  }
  s.record = reader.record();
  return s;
}

// The reading a run must make of a file whose fields are `s`: field 1, field
// 2 (at least two bytes), then groups of up to 30 reads seeking "*", the
// field after it the command, at most 20 groups.
struct ReferenceReading {
  std::optional<Bytes> lastRunText;
  std::optional<Bytes> hourText;
  std::vector<GroupRecord> groups;
  int error = 0;
  std::size_t fieldsUsed = 0;  // how many fields of s the reading consumed
};

inline ReferenceReading referenceReading(const FieldSequence& s) {
  ReferenceReading r;
  const std::size_t k = s.values.size();
  std::size_t i = 0;
  auto ranOut = [&] {
    r.error = s.error;
    r.fieldsUsed = i;
    return r;
  };
  if (i == k) return ranOut();
  r.lastRunText = s.values[i++];
  if (i == k) return ranOut();
  r.hourText = s.values[i++];
  if (r.hourText->size() < 2) {
    r.error = 5;
    r.fieldsUsed = i;
    return r;
  }
  for (int group = 0; group < kMaxGroups; ++group) {
    GroupRecord g;
    g.kind = GroupRecord::Kind::Incomplete;
    for (int read = 1; read <= kMaxGroupReads; ++read) {
      if (i == k) {
        if (!g.fields.empty()) {
          g.kind = GroupRecord::Kind::CutOff;
          r.groups.push_back(g);
        }
        return ranOut();
      }
      g.fields.push_back(s.values[i++]);
      if (g.fields.back() == "*") {
        if (i == k) {
          g.kind = GroupRecord::Kind::CutOff;
          r.groups.push_back(g);
          return ranOut();
        }
        g.command = s.values[i++];
        g.kind = GroupRecord::Kind::Entry;
        break;
      }
    }
    r.groups.push_back(g);
  }
  r.fieldsUsed = i;
  return r;
}

// The groups as the reading records them: an Entry group keeps nothing of
// its own (its fields and command are in the entry list).
inline std::vector<GroupRecord> recordedForm(std::vector<GroupRecord> groups) {
  for (GroupRecord& g : groups) {
    if (g.kind == GroupRecord::Kind::Entry) {
      g.fields.clear();
      g.command.clear();
    }
  }
  return groups;
}

// The groups of a reading that gave entries, as the entries they gave.
inline EntryList entriesOf(const std::vector<GroupRecord>& groups) {
  EntryList entries;
  for (const GroupRecord& g : groups) {
    if (g.kind == GroupRecord::Kind::Entry) {
      entries.push_back(ScheduleEntry{g.fields, static_cast<int>(g.fields.size()), g.command});
    }
  }
  return entries;
}

// True when the last byte of the text is a lead byte without its trail,
// pairing the bytes from the first.
inline bool endsInLoneLeadByte(std::string_view text) {
  bool lone = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isLeadByte(text[i]) && i + 1 < text.size()) {
      ++i;
      lone = false;
    } else {
      lone = isLeadByte(text[i]);
    }
  }
  return lone;
}

// The part of the bytes from where the reading stopped.
inline std::string_view restOf(std::string_view bytes, const ReadingRecord& record) {
  return bytes.substr(memorySize(std::min<std::uint64_t>(record.restOffset, bytes.size())));
}

// Checks that `file`, the rewrite of `data` after the reading `first`, reads
// as `data` did with only field 1 changed to dateText: the same hour text (as
// the run holds it), groups, entries and unread rest, and the same end when
// the reading got to the entries. After a field 1 over the limit, `file` must
// be the date line and then everything after that field; then there is no
// second reading to return. `shown` describes the case for a failure.
inline std::optional<RunReading> checkReadsAsBefore(std::string_view data, const RunReading& first,
                                                    std::string_view dateText,
                                                    std::string_view file,
                                                    const std::function<std::string()>& shown) {
  FUZZ_CHECK(file.starts_with(std::string(dateText) + "\r\n"), "no date line" + shown());
  const std::string_view firstRest = keptRest(restOf(data, first.record));
  const bool field1OverLimit =
      first.record.stage == ReadingStage::LastRun && first.record.end == ReadingEnd::ValueError;
  FUZZ_CHECK(
      needsBackup(first.record) == (field1OverLimit || first.lastRunText.value_or("").size() > 10),
      "backup decision for field 1 " + describe(first.lastRunText) + shown());
  if (field1OverLimit && !firstRest.empty()) {
    // The date replaces field 1; what followed it is field 2 again.
    FUZZ_CHECK(file.substr(dateText.size() + 2) == firstRest,
               "after a field 1 over the limit the rest is not kept whole" + shown());
    return std::nullopt;
  }

  RunReading second = readRun(file);
  FUZZ_CHECK(second.lastRunText == Bytes(dateText),
             "field 1 reads back as " + describe(second.lastRunText) + shown());
  FUZZ_CHECK(second.hourText.value_or("") == first.hourText.value_or(""),
             "hour text " + describe(first.hourText) + " reads back as " +
                 describe(second.hourText) + shown());
  FUZZ_CHECK(second.record.groups == first.record.groups,
             "groups " + describe(first.record.groups) + "\n  read back as " +
                 describe(second.record.groups) + shown());
  FUZZ_CHECK(second.entries == first.entries, "entries differ after the rewrite" + shown());
  const std::string_view secondRest = keptRest(restOf(file, second.record));
  FUZZ_CHECK(secondRest == firstRest, "rest \"" + escaped(firstRest) + "\" reads back as \"" +
                                          escaped(secondRest) + "\"" + shown());
  if (first.record.stage == ReadingStage::Entries) {
    FUZZ_CHECK(second.record.end == first.record.end && second.error == first.error,
               "the reading of the rewritten file ends differently: error " +
                   std::to_string(first.error) + " then " + std::to_string(second.error) + shown());
  }
  return second;
}

}  // namespace oblimaru::fuzz
