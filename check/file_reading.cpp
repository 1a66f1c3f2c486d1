#include "check/file_reading.h"

#include <algorithm>
#include <cstring>

#include "errortrap/memory_size.h"
#include "errortrap/run_error.h"

namespace oblimaru::check {

void LineStarts::add(std::uint64_t offset, std::string_view bytes) {
  // From line end to line end by memchr: most bytes are neither CR nor LF.
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  auto next = [end](const char* from, char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at != nullptr ? static_cast<const char*>(at) : end;
  };
  const char* lf = next(begin, '\n');
  const char* cr = next(begin, '\r');
  for (const char* p = begin; p < end;) {
    const char* at = std::min(lf, cr);
    if (at != p) afterCr_ = false;
    if (at == end) break;
    const std::uint64_t start = offset + static_cast<std::uint64_t>(at - begin) + 1;
    if (*at == '\n' && afterCr_) {
      pending_ = start;  // the LF of a CR LF ends the line the CR began to end
    } else {
      push(start);
    }
    afterCr_ = *at == '\r';
    p = at + 1;
    if (at == lf) lf = next(p, '\n');
    if (at == cr) cr = next(p, '\r');
  }
}

void LineStarts::push(std::uint64_t start) {
  if (pending_) commit(*pending_);
  pending_ = start;
}

void LineStarts::commit(std::uint64_t start) {
  for (std::uint64_t delta = start - last_;; delta >>= 7) {
    if (delta < 0x80) {
      deltas_.push_back(static_cast<unsigned char>(delta));
      break;
    }
    deltas_.push_back(static_cast<unsigned char>(0x80 | (delta & 0x7F)));
  }
  last_ = start;
  if (committed_++ % kCheckpointEvery == 0) {
    checkpoints_.push_back({start, committed_ - 1, deltas_.size()});
  }
}

TextPosition LineStarts::positionOf(std::uint64_t offset) const {
  if (pending_ && offset >= *pending_) return {committed_ + 1, offset - *pending_ + 1};
  // The last checkpoint at or before the offset, then the starts after it.
  const auto after =
      std::upper_bound(checkpoints_.begin(), checkpoints_.end(), offset,
                       [](std::uint64_t o, const Checkpoint& c) { return o < c.start; });
  const Checkpoint& from = *(after - 1);
  std::uint64_t start = from.start, index = from.index;
  std::size_t at = from.at;
  while (index + 1 < committed_) {
    std::uint64_t delta = 0;
    std::size_t k = at;
    for (int shift = 0;; shift += 7) {
      const unsigned char b = deltas_[k++];
      delta |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) break;
    }
    if (start + delta > offset) break;
    start += delta;
    ++index;
    at = k;
  }
  return {index + 1, offset - start + 1};
}

namespace {

// A line ends inside the field's bytes before its last one: its last byte
// stands on a later line than its first.
bool overLineEnd(std::string_view bytes, const FieldSpan& f) {
  const std::string_view field = bytes.substr(memorySize(f.start), memorySize(f.end - f.start));
  for (std::size_t k = 0; k + 2 <= field.size(); ++k) {
    if (field[k] == '\n' || (field[k] == '\r' && field[k + 1] != '\n')) return true;
  }
  return false;
}

void tallyField(FileReading& reading, const FieldSpan& f) {
  FieldTally& t = reading.fieldTally;
  const std::string_view bytes = reading.bytes;
  // CR CR LF: the first CR ends the field, the CR LF after it is one more,
  // empty field. Such a field begins at a CR that follows a CR.
  if (f.start > 0 && f.start < bytes.size() && bytes[memorySize(f.start)] == '\r' &&
      bytes[memorySize(f.start - 1)] == '\r') {
    if (t.crCrLf++ == 0) t.crCrLfAt = f.start - 1;
  }
  if (f.quoted && f.end > f.start && overLineEnd(bytes, f)) {
    if (t.quotedOverLines++ < kKeptOfAKind) t.firstQuotedOverLines.push_back(f);
  }
}

// Keeps what a reader reports, its offsets moved by `base` (a reader over the
// rest of the file counts from where the rest begins).
class Recorder : public ReadingObserver {
 public:
  Recorder(FileReading& reading, std::vector<FieldSpan>& fields, std::uint64_t base)
      : reading_(reading), fields_(fields), base_(base) {}

  void block(std::uint64_t offset, std::string_view bytes) override {
    // The readings may hand out the same bytes more than once: each byte
    // goes to the line index once.
    const std::uint64_t from = base_ + offset;
    const std::uint64_t done = reading_.dataEnd;
    if (from + bytes.size() <= done) return;
    const std::uint64_t skip = done > from ? done - from : 0;
    reading_.lines.add(from + skip, bytes.substr(memorySize(skip)));
    reading_.dataEnd = from + bytes.size();
  }
  void dataEnd(std::uint64_t offset) override { reading_.ctrlZ = base_ + offset; }
  void dropped(std::uint64_t offset, std::uint64_t count, DroppedByte why) override {
    (void)count;
    DropTally& t = reading_.drops[static_cast<std::size_t>(why)];
    if (t.count++ < kKeptOfAKind) t.offsets.push_back(base_ + offset);
  }
  void field(const FieldSpan& span) override {
    const FieldSpan f{base_ + span.start, base_ + span.end, span.ending, span.quoted};
    tallyField(reading_, f);
    if (keepFields) fields_.push_back(f);
  }

  bool keepFields = true;  // false once no more groups are kept

 private:
  FileReading& reading_;
  std::vector<FieldSpan>& fields_;
  std::uint64_t base_;
};

// The groups from where `reader` stands (after a readEntries, so among the
// entries) to the end of the data, counted and not kept: the groups
// readEntries makes, by its rule (up to thirty fields until one is "*", then
// the command; a group cut off by the end keeps what it read), read a field
// at a time, so that none is built.
void countGroups(FileReading& reading, FieldReader& reader) {
  int fields = 0;  // of the group being read
  bool firstEmpty = false;
  try {
    for (;;) {
      fields = 0;
      for (int read = 1; read <= kMaxGroupReads; ++read) {
        const Bytes field = reader.readField();
        if (++fields == 1) {
          ++reading.unreachedCount;
          firstEmpty = field.empty();
        }
        if (field == "*") {
          reader.readField();  // the command
          break;
        }
      }
      fields = 0;
      ++reading.unreachedMeant;
    }
  } catch (const RunError&) {
    // The group the end cut off, unless none was begun or it is the one
    // empty field of a last empty line.
    if (fields > 0 && !(fields == 1 && firstEmpty)) ++reading.unreachedMeant;
  }
}

// The groups after a stop, read on until the data ends, twenty at a time as
// a run would read them if the file began there: a reader for each twenty,
// so that only the first groups are kept and the rest counted.
void readUnreached(FileReading& reading) {
  std::uint64_t from = reading.record().restOffset;
  std::vector<FieldSpan> spans;
  EntryList entries;
  for (;;) {
    MemorySource source(std::string_view(reading.bytes).substr(memorySize(from)));
    FieldReader reader(source);
    spans.clear();
    entries.clear();
    Recorder recorder(reading, spans, from);
    recorder.keepFields = reading.unreached.size() < kKeptOfAKind;
    reader.setObserver(&recorder);
    bool goesOn = false;
    try {
      readEntries(reader, entries);
      goesOn = true;
    } catch (const RunError&) {
    }
    std::size_t entry = 0, span = 0;
    for (const GroupRecord& group : reader.record().groups) {
      const bool isEntry = group.kind == GroupRecord::Kind::Entry;
      const std::size_t count = (isEntry ? entries[entry].fields.size() + 1 : group.fields.size());
      const bool empty = !isEntry && group.fields.size() == 1 && group.fields[0].empty();
      ++reading.unreachedCount;
      if (!empty) ++reading.unreachedMeant;
      if (reading.unreached.size() < kKeptOfAKind) {
        UnreachedGroup unreached{group, {}};
        if (isEntry) {
          unreached.group.fields = entries[entry].fields;
          unreached.group.command = entries[entry].command;
        }
        for (std::size_t k = 0; k < count && span + k < spans.size(); ++k) {
          unreached.fields.push_back(spans[span + k]);
        }
        reading.unreached.push_back(std::move(unreached));
      }
      span += count;
      if (isEntry) ++entry;
    }
    if (goesOn && reading.unreached.size() >= kKeptOfAKind) {
      recorder.keepFields = false;
      countGroups(reading, reader);
      break;
    }
    const std::uint64_t next = from + reader.record().restOffset;
    if (!goesOn || next <= from || next >= reading.bytes.size()) {
      // A batch that ended at the very end of the bytes: the next reading
      // meets the end of the data before a field and gives no group.
      break;
    }
    from = next;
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
  reading.runConsumed = source.consumed();
  if (reading.record().end != ReadingEnd::DataEnd) readUnreached(reading);
  return reading;
}

}  // namespace oblimaru::check
