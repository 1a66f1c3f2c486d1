// The environment file read as a run reads it, with the reader's observer
// telling where each field stood and what it dropped on the way: the
// material of every finding. What grows with the file is counted, and only
// the first of a kind is kept, so the memory stays bounded whatever it holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "envfile/field_reader.h"
#include "envfile/reading_observer.h"
#include "text/bytes.h"

namespace oblimaru::check {

// How many of a kind (dropped bytes of one reason, groups not read, quoted
// fields over a line end, findings) are kept; the rest are counted.
inline constexpr std::size_t kKeptOfAKind = 100;

// The line starts of the bytes handed to it in order, as an observer's
// blocks hand them, and the position of any offset among them: as
// envfile's LineIndex counts them, in one to three bytes a line.
class LineStarts {
 public:
  void add(std::uint64_t offset, std::string_view bytes);
  TextPosition positionOf(std::uint64_t offset) const;

 private:
  static constexpr std::uint64_t kCheckpointEvery = 256;
  struct Checkpoint {
    std::uint64_t start = 0, index = 0;
    std::size_t at = 0;  // in deltas_, of the start after it
  };
  void push(std::uint64_t start);
  void commit(std::uint64_t start);

  std::vector<unsigned char> deltas_;  // each start from the one before, 7 bits a byte
  std::vector<Checkpoint> checkpoints_{Checkpoint{}};
  std::uint64_t committed_ = 1;           // starts in deltas_, the first (0) included
  std::uint64_t last_ = 0;                // the last committed start
  std::optional<std::uint64_t> pending_;  // the newest start: an LF may still move it
  bool afterCr_ = false;
};

// The bytes one reason dropped: how often, where first, and where each of
// the first kKeptOfAKind times.
struct DropTally {
  std::uint64_t count = 0;
  std::vector<std::uint64_t> offsets;
};

// A group the run never reads: after the twentieth, or after the reading stopped.
struct UnreachedGroup {
  GroupRecord group;              // an Entry keeps its fields and command here too
  std::vector<FieldSpan> fields;  // as the group's fields and command stand
};

// Facts of every field, of the reading and of the groups it did not reach.
struct FieldTally {
  std::uint64_t crCrLf = 0;    // fields that begin at a CR after a CR
  std::uint64_t crCrLfAt = 0;  // the first CR of the first of them
  std::uint64_t quotedOverLines = 0;
  std::vector<FieldSpan> firstQuotedOverLines;  // the first kKeptOfAKind of them
};

struct FileReading {
  Bytes bytes;  // the whole file
  // The run's reading (readWhole): record, earliest hour, entries.
  WholeReading run;
  ReadingRecord readingRecord;  // where the groups were and why the reading stopped
  // Every field of that reading in order (field 1, field 2, then the groups:
  // each entry's fields and its command).
  std::vector<FieldSpan> fields;
  std::uint64_t runConsumed = 0;   // the bytes the run's reader took from the file
  std::array<DropTally, 7> drops;  // by DroppedByte
  FieldTally fieldTally;
  // The rest, read on by the same reader from where the reading stopped:
  // the first kKeptOfAKind groups, and how many there are, not counting
  // the one empty field of a last empty line (meant).
  std::vector<UnreachedGroup> unreached;
  std::uint64_t unreachedCount = 0, unreachedMeant = 0;
  std::optional<std::uint64_t> ctrlZ;  // the Ctrl-Z that ends the data
  std::uint64_t dataEnd = 0;           // how far the readings took bytes
  LineStarts lines;                    // of the bytes up to dataEnd

  const ReadingRecord& record() const { return readingRecord; }
  const EntryList& entries() const { return run.entries; }
  const DropTally& dropped(DroppedByte why) const { return drops[static_cast<std::size_t>(why)]; }
};

// Reads the bytes as the run would; never raises.
FileReading readFile(Bytes bytes);

}  // namespace oblimaru::check
