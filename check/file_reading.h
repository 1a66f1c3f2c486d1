// The environment file read as a run reads it, with the reader's observer
// telling where each field stood and what it dropped on the way: the
// material of every finding.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "envfile/field_reader.h"
#include "envfile/reading_observer.h"
#include "text/bytes.h"

namespace oblimaru::check {

struct Drop {
  std::uint64_t offset = 0, count = 0;
  DroppedByte why = DroppedByte::Nul;
};

// A group the run never reads: after the twentieth, or after the reading stopped.
struct UnreachedGroup {
  GroupRecord group;              // an Entry keeps its fields and command here too
  std::vector<FieldSpan> fields;  // as the group's fields and command stand
};

struct FileReading {
  Bytes bytes;  // the whole file
  // The run's reading (readWhole): record, earliest hour, entries.
  WholeReading run;
  ReadingRecord readingRecord;  // where the groups were and why the reading stopped
  // Every field of that reading in order (field 1, field 2, then the groups:
  // each entry's fields and its command) and every byte it dropped.
  std::vector<FieldSpan> fields;
  std::vector<Drop> drops;
  // The rest, read on by the same reader from where the reading stopped.
  std::vector<UnreachedGroup> unreached;
  std::optional<std::uint64_t> ctrlZ;  // the Ctrl-Z that ends the data
  std::uint64_t dataEnd = 0;           // how far the readings took bytes
  LineIndex lines;                     // of the bytes up to dataEnd

  const ReadingRecord& record() const { return readingRecord; }
  const EntryList& entries() const { return run.entries; }
};

// Reads the bytes as the run would; never raises.
FileReading readFile(Bytes bytes);

}  // namespace oblimaru::check
