// EnvironmentFile: one run's environment file, from the lock and the reading
// to the rewrite that records the day.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "envfile/field_reader.h"
#include "envfile/schedule_entry.h"
#include "envfile/store/file_store.h"
#include "text/bytes.h"

namespace oblimaru {

// The environment file of one run. open() takes the file's lock and opens it
// for reading; the lock is held until the rewrite has replaced the file (or
// until the object goes), so two runs on one file never both do the day's
// work. What the reading saw and why it stopped stays here for the rewrite.
class EnvironmentFile {
 public:
  // The file `name` of `store`: the platform's files unless a test or a tool
  // (a preview that never writes) gives another.
  explicit EnvironmentFile(Bytes name, FileStore& store = platformFileStore());
  ~EnvironmentFile();
  EnvironmentFile(const EnvironmentFile&) = delete;
  EnvironmentFile& operator=(const EnvironmentFile&) = delete;

  // Takes the lock and opens the file for reading at its first byte. Returns
  // false when another run holds the lock: a quiet end, nothing raised.
  // Raises a RunError when the file cannot be opened (53 absent, 76 missing
  // directory, 75 refused, a directory, FIFO or socket, 68 a device, 64 a bad
  // name...), remembering why for the rewrite.
  [[nodiscard]] bool open();

  // The field reader over the open file; reads nothing when the open failed.
  FieldReader& reader();

  // Ends the reading. The lock stays held until after the rewrite.
  void closeAll();

  // Records the day: replaces the file with dateText as line 1, then the
  // hour text, the groups and the unread rest as the reading found them (see
  // formatEnvironmentFile). Creates the file only when the open found it
  // absent in an existing directory; a file that exists but could not be
  // opened or read fails with the reading's number and stays as it is. A file
  // that changed since it was read is read again and rewritten with what it
  // now holds. Raises a RunError on failure, the old file then whole.
  // A file found at the name in place of the one read is first judged by
  // `refusesReopened` (rewriteLocked).
  void rewrite(std::string_view dateText, const Bytes& hourText, const EntryList& entries,
               const std::function<bool(const Bytes&)>& refusesReopened = {});

  const Bytes& name() const;

  // The open found no file at the name, in a directory that exists: the
  // rewrite creates it.
  bool foundAbsent() const;
  // The open found the file and opened it.
  bool wasOpened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace oblimaru
