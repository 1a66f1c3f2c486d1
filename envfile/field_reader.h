// The field reader of the environment file: the field scanner over one open
// file, the three reading steps of a run, and the record of what the reading
// saw, which the rewrite uses to lose nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <vector>

#include "envfile/reading_observer.h"
#include "envfile/schedule_entry.h"
#include "envfile/store/byte_source.h"
#include "text/bytes.h"

namespace oblimaru {

// At most this many groups are read, each with at most this many reads for its
// selectors and marker (the command is read in addition).
inline constexpr int kMaxGroups = 20;
inline constexpr int kMaxGroupReads = 30;

// One entry group as the reading met it.
struct GroupRecord {
  enum class Kind {
    Entry,       // marker and command read: one ScheduleEntry
    Incomplete,  // 30 reads brought no marker
    CutOff,      // the reading stopped inside it (fields holds what was read)
  };
  Kind kind = Kind::CutOff;
  // The fields read for a group that gave no entry. An Entry keeps nothing
  // here: its fields and command are in the entry list, in the same order.
  std::vector<Bytes> fields;
  Bytes command;

  bool operator==(const GroupRecord&) const = default;
};

// Where the reading stood when it stopped.
enum class ReadingStage { LastRun, Hour, Entries };

// How the reading stopped.
enum class ReadingEnd {
  NotEnded,     // still reading, or left by a quiet end
  DataEnd,      // kErrEndOfFile: the data ended before a field began
  GroupLimit,   // readEntries returned after its twentieth group
  ValueError,   // kErrIllegalArgument: a field over 32,767 bytes, or an hour text of one byte
  ReadFailure,  // the file could not be read: it must never be replaced
};

// What the reading saw, in file order, and where and why it stopped.
struct ReadingRecord {
  std::optional<Bytes> lastRunText;
  std::optional<Bytes> hourText;
  std::vector<GroupRecord> groups;
  ReadingEnd end = ReadingEnd::NotEnded;
  ReadingStage stage = ReadingStage::LastRun;
  int errorNumber = 0;  // the number raised when the reading stopped, 0 if none
  // The first byte of the file that the fields above do not hold, copied
  // unchanged by the rewrite: the field where the reading stopped (after a
  // field 1 over the limit: field 2), the field after the last one read, or
  // where the data ended (the Ctrl-Z, or the physical end).
  std::uint64_t restOffset = 0;

  bool operator==(const ReadingRecord&) const = default;
};

// The field scanner: turns the bytes of the source into fields, a field at a
// time, reading the source in blocks as it goes (a run that stops after field 1
// reads one block, whatever the size of the file). Each failure raises a
// RunError and is first noted in the record.
class FieldReader {
 public:
  // Nothing open: each read fails with kErrEndOfFile.
  FieldReader();
  explicit FieldReader(ByteSource& source);
  FieldReader(FieldReader&&) noexcept = default;
  FieldReader& operator=(FieldReader&&) noexcept = default;

  // Consumes and returns the next field. Raises 62 when the data has ended
  // before the field begins, 5 when the field would be longer than 32,767
  // bytes, and the source's number when the source fails.
  Bytes readField();

  // Ends the reading: each later read fails with kErrEndOfFile. The record stays;
  // a reading that had not stopped keeps the file from the next byte on.
  void close();

  const ReadingRecord& record() const { return record_; }

  // Tells `observer` (nullptr: no one) what the reading does from now on.
  void setObserver(ReadingObserver* observer) { observer_ = observer; }
  // The offset in the file of the next byte to be read.
  std::uint64_t offset() const { return base_ + pos_; }

 private:
  friend Bytes readLastRunText(FieldReader&);
  friend int readEarliestHour(FieldReader&, Bytes&);
  friend void readEntries(FieldReader&, EntryList&);

  // Makes at least one byte available at pos_; false at the end of the data.
  bool fill();
  int peek();
  Bytes readQuoted();
  Bytes readUnquoted();
  // Appends collected bytes, minding the field limit.
  void collect(Bytes& value, const char* bytes, std::size_t count);
  // Tells the observer of the field just read and of the bytes its value
  // lost to the lone lead byte and to trimming.
  void observeField(std::uint64_t start, FieldEnding ending, bool quoted);
  void observeDrop(std::uint64_t offset, std::uint64_t count, DroppedByte why);
  // Passes over the NULs of the block from pos_ on, each a dropped byte told
  // to the observer: a file padded with NULs goes at memory speed, not a
  // byte at a time through the field scan.
  void dropNuls();
  void dropLoneLeadByteObserved(Bytes& value);
  // Notes how the reading stopped, then raises the error.
  [[noreturn]] void fail(ReadingEnd end, int number, std::uint64_t restOffset,
                         std::source_location where = std::source_location::current());

  ByteSource* source_ = nullptr;
  // Left uninitialised: a quiet run reads a few bytes of it, and clearing a
  // whole block would cost more than the reading.
  std::unique_ptr<char[]> buffer_;
  std::size_t blockSize_ = 0;  // of buffer_
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t base_ = 0;  // file offset of buffer_[0]
  bool ended_ = false;      // the Ctrl-Z or the physical end has been met
  std::uint64_t fieldStart_ = 0;
  // Field 1 went over the limit: the scan goes on to the field's end keeping
  // nothing, so that the rest of the file can be kept from field 2 on.
  bool overLimit_ = false;
  ReadingRecord record_;
  ReadingObserver* observer_ = nullptr;
  // With an observer: the file offset of each byte of the value being read.
  std::vector<std::uint64_t> valueOffsets_;
};

// Field 1, the last-run date text. Raises 62 at the end of the data.
Bytes readLastRunText(FieldReader& reader);

// Sets hourText to the next field, then returns 10 * b1 + b2 - 528 over its
// first two bytes read as unsigned numbers. Raises 62 when there is no field
// (hourText unchanged) and 5 when hourText is shorter than two bytes (hourText
// already set).
int readEarliestHour(FieldReader& reader, Bytes& hourText);

// Reads up to 20 groups and appends each complete group to entries as soon as
// its command has been read. Returns only after the twentieth group; the end of
// the data raises 62, and the entries appended before it stay.
void readEntries(FieldReader& reader, EntryList& entries);

// A whole reading of a file as a run makes it: readLastRunText,
// readEarliestHour, readEntries, stopped by the first failure as the error
// trap stops it. The reader's record then holds field 1 and the hour text as
// the run holds them (the hour text also when its length raised 5).
struct WholeReading {
  std::optional<int> earliestHour;  // set once readEarliestHour returned
  EntryList entries;
  int error = 0;  // the number that ended the reading, 0 after twenty groups
};

WholeReading readWhole(FieldReader& reader);

}  // namespace oblimaru
