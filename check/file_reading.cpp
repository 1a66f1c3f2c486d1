#include "check/file_reading.h"

#include "errortrap/memory_size.h"
#include "errortrap/run_error.h"

namespace oblimaru::check {

namespace {

// Keeps what a reader reports, its offsets moved by `base` (a reader over the
// rest of the file counts from where the rest begins).
class Recorder : public ReadingObserver {
 public:
  Recorder(FileReading& reading, std::vector<FieldSpan>& fields, std::uint64_t base)
      : reading_(reading), fields_(fields), base_(base) {}

  void block(std::uint64_t offset, std::string_view bytes) override {
    // The reading and the rest's reading may both hand out the bytes after
    // the stop: each byte goes to the line index once.
    const std::uint64_t from = base_ + offset;
    const std::uint64_t done = reading_.dataEnd;
    if (from + bytes.size() <= done) return;
    const std::uint64_t skip = done > from ? done - from : 0;
    reading_.lines.add(from + skip, bytes.substr(memorySize(skip)));
    reading_.dataEnd = from + bytes.size();
  }
  void dataEnd(std::uint64_t offset) override { reading_.ctrlZ = base_ + offset; }
  void dropped(std::uint64_t offset, std::uint64_t count, DroppedByte why) override {
    reading_.drops.push_back({base_ + offset, count, why});
  }
  void field(const FieldSpan& span) override {
    fields_.push_back({base_ + span.start, base_ + span.end, span.ending, span.quoted});
  }

 private:
  FileReading& reading_;
  std::vector<FieldSpan>& fields_;
  std::uint64_t base_;
};

// The groups after a stop, read on by the same reader until its data ends:
// each readEntries takes twenty, as a run would if the file began there.
void readUnreached(FileReading& reading) {
  const std::uint64_t from = reading.record().restOffset;
  MemorySource source(std::string_view(reading.bytes).substr(memorySize(from)));
  FieldReader reader(source);
  std::vector<FieldSpan> spans;
  Recorder recorder(reading, spans, from);
  reader.setObserver(&recorder);
  EntryList entries;
  try {
    for (;;) readEntries(reader, entries);
  } catch (const RunError&) {
  }
  std::size_t entry = 0, span = 0;
  for (const GroupRecord& group : reader.record().groups) {
    UnreachedGroup unreached{group, {}};
    if (group.kind == GroupRecord::Kind::Entry) {
      unreached.group.fields = entries[entry].fields;
      unreached.group.command = entries[entry].command;
      ++entry;
    }
    const std::size_t count =
        unreached.group.fields.size() + (group.kind == GroupRecord::Kind::Entry ? 1 : 0);
    for (std::size_t k = 0; k < count && span < spans.size(); ++k) {
      unreached.fields.push_back(spans[span++]);
    }
    reading.unreached.push_back(std::move(unreached));
  }
}

}  // namespace

FileReading readFile(Bytes bytes) {
  FileReading reading;
  reading.bytes = std::move(bytes);
  MemorySource source(reading.bytes);
  FieldReader reader(source);
  Recorder recorder(reading, reading.fields, 0);
  reader.setObserver(&recorder);
  reading.run = readWhole(reader);
  reading.readingRecord = reader.record();
  if (reading.record().end != ReadingEnd::DataEnd) readUnreached(reading);
  return reading;
}

}  // namespace oblimaru::check
