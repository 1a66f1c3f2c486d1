#include "check/file_reading.h"

#include "errortrap/run_error.h"

namespace oblimaru::check {

namespace {

// The groups after a stop, read on by the same reader until its data ends:
// each readEntries takes twenty, as a run would if the file began there.
void readUnreached(FileReading& reading) {
  const std::uint64_t from = reading.record.restOffset;
  const std::string_view rest = std::string_view(reading.bytes).substr(from);
  MemorySource source(rest);
  FieldReader reader(source);
  EntryList entries;
  try {
    for (;;) readEntries(reader, entries);
  } catch (const RunError&) {
  }
  std::size_t entry = 0;
  for (const GroupRecord& group : reader.record().groups) {
    UnreachedGroup unreached{group, {}};
    if (group.kind == GroupRecord::Kind::Entry) {
      unreached.group.fields = entries[entry].fields;
      unreached.group.command = entries[entry].command;
      ++entry;
    }
    reading.unreached.push_back(std::move(unreached));
  }
  reading.dataEnd = from + reader.record().restOffset;
}

}  // namespace

FileReading readFile(Bytes bytes) {
  FileReading reading;
  reading.bytes = std::move(bytes);
  MemorySource source(reading.bytes);
  FieldReader reader(source);
  auto traced = [&](auto read) {
    const std::uint64_t start = reader.offset();
    auto value = read();
    reading.fields.push_back({start, reader.offset(), false});
    return value;
  };
  try {
    traced([&] { return readLastRunText(reader); });
    Bytes hourText;
    reading.earliestHour = traced([&] {
      try {
        return readEarliestHour(reader, hourText);
      } catch (const RunError&) {
        // The hour field was read before the failure: its place is kept.
        if (reader.record().hourText) reading.fields.push_back({0, reader.offset(), false});
        throw;
      }
    });
    readEntries(reader, reading.entries);
  } catch (const RunError&) {
  }
  reading.record = reader.record();
  if (reading.record.end == ReadingEnd::DataEnd) {
    reading.dataEnd = reading.record.restOffset;
  } else {
    readUnreached(reading);
  }
  return reading;
}

}  // namespace oblimaru::check
