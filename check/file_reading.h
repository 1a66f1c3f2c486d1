// The environment file read as a run reads it, with where each field stood
// and what the reader dropped on the way: the material of every finding.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "envfile/field_reader.h"
#include "gen/bytes.h"

namespace oblimaru::check {

// One field as the reading met it.
struct FieldTrace {
  std::uint64_t start = 0;  // its first byte, after the spaces skipped before it
  std::uint64_t end = 0;    // one past the last byte it consumed, the separator included
  bool quoted = false;
};

// A byte the reader read and did not keep in a value.
enum class DropKind { Lf, CrAfterLf, Nul, LoneLeadByte, Blank };
struct DropTrace {
  std::uint64_t offset = 0;
  DropKind kind = DropKind::Nul;
};

// A group the run never reads: after the twentieth, or after the reading stopped.
struct UnreachedGroup {
  GroupRecord group;                 // Entry kinds keep their fields here too
  std::vector<FieldTrace> fields;    // as the group's fields and command stand
};

struct FileReading {
  Bytes bytes;  // the whole file
  // What the run's reading gives, from readLastRunText, readEarliestHour and
  // readEntries, stopping at the first failure as the run's trap does.
  ReadingRecord record;
  EntryList entries;
  std::optional<int> earliestHour;  // set when the hour text had two bytes
  // Every field of that reading in order (field 1, field 2, then the groups:
  // each entry's fields and its command), and every byte dropped.
  std::vector<FieldTrace> fields;
  std::vector<DropTrace> drops;
  // The rest, read on by the same reader from where the reading stopped.
  std::vector<UnreachedGroup> unreached;
  std::uint64_t dataEnd = 0;  // the first Ctrl-Z, or the file's size
};

// Reads the bytes as the run would; never raises.
FileReading readFile(Bytes bytes);

}  // namespace oblimaru::check
