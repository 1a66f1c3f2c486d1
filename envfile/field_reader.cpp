#include "envfile/field_reader.h"

#include <cstring>

#include "envfile/field_text.h"
#include "errortrap/run_error.h"

namespace oblimaru {

namespace {

// Bytes are read in blocks of this size: large enough that the scan, not the
// system calls, sets the pace; small enough that a quiet run reads little.
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr char kCtrlZ = 0x1A;

// Sixteen bytes tested at once. GCC and Clang turn this vector type into the
// target's SIMD registers (SSE2, NEON), or plain words where there are none.
using Chunk = unsigned char __attribute__((vector_size(16)));

template <typename Mask>
bool anyByteSet(const Mask& mask) {
  std::uint64_t low, high;
  std::memcpy(&low, &mask, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&mask) + 8, 8);
  return (low | high) != 0;
}

// The end of the run of ordinary bytes in [from, to) that starts at `from`:
// the first byte for which isStop holds, or `to`. mayStop marks, sixteen at a
// time, every byte that might stop (it may mark more); 64 bytes that it does
// not mark are passed over at once.
template <typename MayStop, typename IsStop>
std::size_t scanOrdinary(const char* block, std::size_t from, std::size_t to, MayStop mayStop,
                         IsStop isStop) {
  for (;;) {
    while (from + 64 <= to) {
      Chunk c0, c1, c2, c3;
      std::memcpy(&c0, block + from, 16);
      std::memcpy(&c1, block + from + 16, 16);
      std::memcpy(&c2, block + from + 32, 16);
      std::memcpy(&c3, block + from + 48, 16);
      if (anyByteSet(mayStop(c0) | mayStop(c1) | mayStop(c2) | mayStop(c3))) break;
      from += 64;
    }
    const std::size_t end = std::min(from + 64, to);
    for (; from < end; ++from) {
      if (isStop(block[from])) return from;
    }
    if (from == to) return to;
  }
}

// Inside quotes a run ends at the closing quote or a NUL.
std::size_t scanQuoted(const char* block, std::size_t from, std::size_t to) {
  return scanOrdinary(
      block, from, to, [](Chunk c) { return (c == '"') | (c == 0); },
      [](char c) { return c == '"' || c == '\0'; });
}

// Unquoted, at a comma, CR, LF or NUL. The three control bytes are all below
// 0Eh, so one comparison marks them (and a few other control bytes, a tab
// among them, which the byte test then passes over).
std::size_t scanUnquoted(const char* block, std::size_t from, std::size_t to) {
  return scanOrdinary(
      block, from, to, [](Chunk c) { return (c == ',') | (c < 0x0E); },
      [](char c) { return c == ',' || c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

std::size_t MemorySource::read(std::span<char> buffer) {
  const std::size_t count = std::min(buffer.size(), bytes_.size() - offset_);
  std::memcpy(buffer.data(), bytes_.data() + offset_, count);
  offset_ += count;
  return count;
}

FieldReader::FieldReader() : ended_(true) {}

FieldReader::FieldReader(ByteSource& source)
    : source_(&source), buffer_(std::make_unique_for_overwrite<char[]>(kBlockSize)) {}

void FieldReader::close() {
  // A reading left before it stopped keeps everything after its last field.
  if (record_.end == ReadingEnd::NotEnded) record_.restOffset = offset();
  source_ = nullptr;
  base_ += pos_;
  pos_ = len_ = 0;
  ended_ = true;
}

bool FieldReader::fill() {
  if (pos_ < len_) return true;
  if (ended_ || source_ == nullptr) return false;
  base_ += len_;
  pos_ = len_ = 0;
  try {
    len_ = source_->read(std::span<char>(buffer_.get(), kBlockSize));
  } catch (const RunError& error) {
    record_.end = ReadingEnd::ReadFailure;
    record_.errorNumber = error.number();
    record_.restOffset = offset();
    ended_ = true;
    throw;
  }
  if (len_ == 0) {
    ended_ = true;
    return false;
  }
  // The data ends at the first Ctrl-Z, inside quotes too: nothing after it is
  // ever looked at, so the scan never has to test for it.
  if (const void* z = std::memchr(buffer_.get(), kCtrlZ, len_)) {
    len_ = static_cast<std::size_t>(static_cast<const char*>(z) - buffer_.get());
    ended_ = true;
  }
  return len_ > 0;
}

int FieldReader::peek() { return fill() ? static_cast<unsigned char>(buffer_[pos_]) : -1; }

void FieldReader::fail(ReadingEnd end, int number, std::uint64_t restOffset,
                       std::source_location where) {
  record_.end = end;
  record_.errorNumber = number;
  record_.restOffset = restOffset;
  raiseError(number, where);
}

void FieldReader::collect(Bytes& value, const char* bytes, std::size_t count) {
  if (overLimit_) return;
  if (value.size() + count > kMaxFieldBytes) {
    if (record_.stage != ReadingStage::LastRun) fail(ReadingEnd::ValueError, 5, fieldStart_);
    overLimit_ = true;
    value.clear();
    return;
  }
  // A field that runs on past the block is likely long: room for the longest
  // now saves copying it again as it grows.
  if (value.empty() && pos_ + count == len_) value.reserve(kMaxFieldBytes);
  value.append(bytes, count);
}

Bytes FieldReader::readField() {
  fieldStart_ = offset();
  for (;;) {
    const int c = peek();
    if (c < 0) fail(ReadingEnd::DataEnd, 62, offset());
    if (c != ' ') break;
    ++pos_;
  }
  Bytes value = peek() == '"' ? readQuoted() : readUnquoted();
  if (overLimit_) {
    overLimit_ = false;
    fail(ReadingEnd::ValueError, 5, offset());
  }
  return value;
}

Bytes FieldReader::readQuoted() {
  ++pos_;  // the opening quote
  Bytes value;
  bool closed = false;
  while (!closed && fill()) {
    const std::size_t stop = scanQuoted(buffer_.get(), pos_, len_);
    collect(value, buffer_.get() + pos_, stop - pos_);
    pos_ = stop;
    if (stop == len_) continue;
    closed = buffer_[pos_] == '"';  // otherwise a NUL, dropped
    ++pos_;
  }
  dropLoneLeadByte(value);
  // Data that ends inside the quotes ends the field with what it holds.
  if (!closed) return value;
  while (peek() == ' ') ++pos_;
  if (peek() == ',') {
    ++pos_;
  } else if (peek() == '\r') {
    ++pos_;
    if (peek() == '\n') ++pos_;
  }
  // Any other byte stays unread and begins the next field.
  return value;
}

Bytes FieldReader::readUnquoted() {
  Bytes value;
  // An LF ends nothing and is dropped; a CR right after dropped LFs is dropped
  // too. A NUL is dropped as if it were not there.
  bool afterDroppedLf = false;
  while (fill()) {
    const std::size_t stop = scanUnquoted(buffer_.get(), pos_, len_);
    if (stop > pos_) {
      collect(value, buffer_.get() + pos_, stop - pos_);
      afterDroppedLf = false;
      pos_ = stop;
    }
    if (stop == len_) continue;
    const char c = buffer_[pos_++];
    if (c == ',') break;
    if (c == '\n') {
      afterDroppedLf = true;
      continue;
    }
    if (c == '\r') {
      if (afterDroppedLf) {
        afterDroppedLf = false;
        continue;
      }
      if (peek() == '\n') ++pos_;
      break;
    }
  }
  // The lone lead byte goes before the blanks: a value read from an unquoted
  // field then never ends in a blank, so the rewrite can write it bare.
  dropLoneLeadByte(value);
  const std::string_view kept = trimBlanks(value);
  if (kept.size() != value.size()) {
    const std::size_t front = static_cast<std::size_t>(kept.data() - value.data());
    value.resize(front + kept.size());
    value.erase(0, front);
  }
  return value;
}

Bytes readLastRunText(FieldReader& reader) {
  reader.record_.stage = ReadingStage::LastRun;
  Bytes text = reader.readField();
  reader.record_.lastRunText = text;
  return text;
}

int readEarliestHour(FieldReader& reader, Bytes& hourText) {
  reader.record_.stage = ReadingStage::Hour;
  hourText = reader.readField();
  reader.record_.hourText = hourText;
  // The rest of the file, from the field after the hour text, is kept.
  if (hourText.size() < 2) reader.fail(ReadingEnd::ValueError, 5, reader.offset());
  const int b1 = static_cast<unsigned char>(hourText[0]);
  const int b2 = static_cast<unsigned char>(hourText[1]);
  return 10 * b1 + b2 - 528;
}

void readEntries(FieldReader& reader, EntryList& entries) {
  ReadingRecord& record = reader.record_;
  record.stage = ReadingStage::Entries;
  for (int group = 0; group < kMaxGroups; ++group) {
    bool seeking = true;
    for (int read = 1; read <= kMaxGroupReads && seeking; ++read) {
      Bytes field = reader.readField();
      // A group is recorded once it has a field: one that the end of the data
      // cuts off before its first field leaves nothing to keep.
      if (read == 1) record.groups.push_back(GroupRecord{});
      GroupRecord& current = record.groups.back();
      current.fields.push_back(std::move(field));
      if (current.fields.back() == "*") {
        Bytes command = reader.readField();
        current.kind = GroupRecord::Kind::Entry;
        entries.push_back(ScheduleEntry{std::move(current.fields), read, std::move(command)});
        current.fields.clear();
        seeking = false;
      }
    }
    if (seeking) record.groups.back().kind = GroupRecord::Kind::Incomplete;
  }
  record.end = ReadingEnd::GroupLimit;
  record.errorNumber = 0;
  record.restOffset = reader.offset();
}

}  // namespace oblimaru
