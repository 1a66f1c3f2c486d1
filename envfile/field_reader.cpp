#include "envfile/field_reader.h"

#include <cstring>

#include "envfile/field_scan.h"
#include "envfile/field_text.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"

namespace oblimaru {

namespace {

// Bytes are read in blocks of this size: large enough that the scan, not the
// system calls, sets the pace. The first block is small, since a quiet run
// reads only the first line and an ordinary file fits in it; the block grows
// once a first block came back full.
constexpr std::size_t kFirstBlockSize = std::size_t{4} * 1024;
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
constexpr char kCtrlZ = 0x1A;

}  // namespace

FieldReader::FieldReader() : ended_(true) {}

FieldReader::FieldReader(ByteSource& source)
    : source_(&source),
      buffer_(std::make_unique_for_overwrite<char[]>(kFirstBlockSize)),
      blockSize_(kFirstBlockSize) {}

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
  if (len_ == blockSize_ && blockSize_ < kBlockSize) {
    buffer_ = std::make_unique_for_overwrite<char[]>(kBlockSize);  // a larger file
    blockSize_ = kBlockSize;
  }
  base_ += len_;
  pos_ = len_ = 0;
  try {
    len_ = source_->read(std::span<char>(buffer_.get(), blockSize_));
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
    if (observer_ != nullptr) {
      observer_->block(base_, std::string_view(buffer_.get(), len_));
      observer_->dataEnd(base_ + len_);
    }
  } else if (observer_ != nullptr) {
    observer_->block(base_, std::string_view(buffer_.get(), len_));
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

void FieldReader::observeDrop(std::uint64_t offset, std::uint64_t count, DroppedByte why) {
  if (observer_ != nullptr && count > 0) observer_->dropped(offset, count, why);
}

void FieldReader::dropNuls() {
  const std::size_t from = pos_;
  while (pos_ < len_ && buffer_[pos_] == '\0') ++pos_;
  if (observer_ != nullptr) {
    const std::uint64_t start = offset() - (pos_ - from);
    for (std::uint64_t i = 0; i < pos_ - from; ++i) observeDrop(start + i, 1, DroppedByte::Nul);
  }
}

void FieldReader::observeField(std::uint64_t start, FieldEnding ending, bool quoted) {
  if (observer_ != nullptr) observer_->field(FieldSpan{start, offset(), ending, quoted});
}

void FieldReader::collect(Bytes& value, const char* bytes, std::size_t count) {
  if (overLimit_) return;
  if (value.size() + count > kMaxFieldBytes) {
    if (record_.stage != ReadingStage::LastRun) {
      fail(ReadingEnd::ValueError, kErrIllegalArgument, fieldStart_);
    }
    overLimit_ = true;
    value.clear();
    valueOffsets_.clear();
    return;
  }
  if (observer_ != nullptr) {
    for (std::size_t i = 0; i < count; ++i) valueOffsets_.push_back(offset() + i);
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
    if (c < 0) {
      observeDrop(fieldStart_, offset() - fieldStart_, DroppedByte::LeadingBlank);
      fail(ReadingEnd::DataEnd, kErrEndOfFile, offset());
    }
    if (c != ' ') break;
    ++pos_;
  }
  observeDrop(fieldStart_, offset() - fieldStart_, DroppedByte::LeadingBlank);
  valueOffsets_.clear();
  Bytes value = peek() == '"' ? readQuoted() : readUnquoted();
  if (overLimit_) {
    overLimit_ = false;
    fail(ReadingEnd::ValueError, kErrIllegalArgument, offset());
  }
  return value;
}

Bytes FieldReader::readQuoted() {
  const std::uint64_t start = offset();
  ++pos_;  // the opening quote
  Bytes value;
  bool closed = false;
  while (!closed && fill()) {
    const std::size_t stop = scan::quotedEnd(buffer_.get(), pos_, len_);
    collect(value, buffer_.get() + pos_, stop - pos_);
    pos_ = stop;
    if (stop == len_) continue;
    closed = buffer_[pos_] == '"';  // otherwise NULs, dropped
    if (closed) {
      ++pos_;
    } else {
      dropNuls();
    }
  }
  dropLoneLeadByteObserved(value);
  // Data that ends inside the quotes ends the field with what it holds.
  if (!closed) {
    observeField(start, FieldEnding::DataEnd, true);
    return value;
  }
  const std::uint64_t blanks = offset();
  while (peek() == ' ') ++pos_;
  observeDrop(blanks, offset() - blanks, DroppedByte::BlankAfterQuote);
  FieldEnding ending = FieldEnding::NextByte;
  if (peek() == ',') {
    ++pos_;
    ending = FieldEnding::Comma;
  } else if (peek() == '\r') {
    ++pos_;
    if (peek() == '\n') ++pos_;
    ending = FieldEnding::LineEnd;
  } else if (peek() < 0) {
    ending = FieldEnding::DataEnd;
  }
  // Any other byte stays unread and begins the next field.
  observeField(start, ending, true);
  return value;
}

Bytes FieldReader::readUnquoted() {
  const std::uint64_t start = offset();
  FieldEnding ending = FieldEnding::DataEnd;
  Bytes value;
  // An LF ends nothing and is dropped; a CR right after dropped LFs is dropped
  // too. A NUL is dropped as if it were not there.
  bool afterDroppedLf = false;
  while (fill()) {
    const std::size_t stop = scan::unquotedEnd(buffer_.get(), pos_, len_);
    if (stop > pos_) {
      collect(value, buffer_.get() + pos_, stop - pos_);
      afterDroppedLf = false;
      pos_ = stop;
    }
    if (stop == len_) continue;
    if (buffer_[pos_] == '\0') {
      dropNuls();
      continue;
    }
    const char c = buffer_[pos_++];
    if (c == ',') {
      ending = FieldEnding::Comma;
      break;
    }
    if (c == '\n') {
      observeDrop(offset() - 1, 1, DroppedByte::LineFeed);
      afterDroppedLf = true;
      continue;
    }
    if (c == '\r') {
      if (afterDroppedLf) {
        observeDrop(offset() - 1, 1, DroppedByte::CrAfterLineFeed);
        afterDroppedLf = false;
        continue;
      }
      if (peek() == '\n') ++pos_;
      ending = FieldEnding::LineEnd;
      break;
    }
  }
  // The lone lead byte goes before the blanks: a value read from an unquoted
  // field then never ends in a blank, so the rewrite can write it bare.
  dropLoneLeadByteObserved(value);
  const std::string_view kept = trimBlanks(value);
  if (kept.size() != value.size()) {
    const std::size_t front = static_cast<std::size_t>(kept.data() - value.data());
    const std::size_t back = front + kept.size();
    if (observer_ != nullptr) {
      for (std::size_t i = 0; i < front; ++i) {
        observeDrop(valueOffsets_[i], 1, DroppedByte::LeadingBlank);
      }
      for (std::size_t i = back; i < value.size(); ++i) {
        observeDrop(valueOffsets_[i], 1, DroppedByte::TrailingBlank);
      }
    }
    value.resize(back);
    value.erase(0, front);
  }
  observeField(start, ending, false);
  return value;
}

void FieldReader::dropLoneLeadByteObserved(Bytes& value) {
  const std::size_t size = value.size();
  dropLoneLeadByte(value);
  if (value.size() != size && observer_ != nullptr) {
    observeDrop(valueOffsets_.back(), 1, DroppedByte::LoneLeadByte);
    valueOffsets_.pop_back();
  }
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
  if (hourText.size() < 2) {
    reader.fail(ReadingEnd::ValueError, kErrIllegalArgument, reader.offset());
  }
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

WholeReading readWhole(FieldReader& reader) {
  WholeReading whole;
  try {
    readLastRunText(reader);
    Bytes hourText;
    whole.earliestHour = readEarliestHour(reader, hourText);
    readEntries(reader, whole.entries);
  } catch (const RunError& error) {
    whole.error = error.number();
  }
  return whole;
}

}  // namespace oblimaru
