// A read-only store of one file held in memory: the bytes a tool has already
// read, served as that file at every open. Nothing is locked and the file
// system is never looked at again, so a run over it can neither wait for nor
// be seen by a run on the real file. Put a PreviewStore over it for the
// writes a rewrite would make.
#pragma once

#include <optional>
#include <string_view>

#include "envfile/store/file_store.h"

namespace oblimaru {

// Bytes already in memory served as a locked file that never changes.
class SnapshotFile final : public StoreFile {
 public:
  // `bytes` must outlive the file.
  SnapshotFile(std::string_view bytes, const FileIdentity& identity);

  ByteSource& source() override { return *source_; }
  const FileIdentity& identity() const override { return identity_; }
  void rewind() override;
  Bytes readRange(std::uint64_t from, std::uint64_t to) override;

 private:
  std::string_view bytes_;
  FileIdentity identity_;
  std::optional<MemorySource> source_;
};

class SnapshotStore : public FileStore {
 public:
  // `bytes` must outlive the store and every file it opens.
  SnapshotStore(Bytes name, std::string_view bytes);

  // The file at its name, opened as if locked; any other name is absent.
  OpenAttempt open(const Bytes& name) override;
  // The same identity at every look: the file never changes.
  std::optional<FileIdentity> identityOf(const Bytes& name) override;
  // Every write fails with the rewrite's number for a read-only file system.
  bool createAbsent(const Bytes& name, std::string_view content) override;
  std::uint64_t beginWrite(StoreFile& file) override;
  Replaced replace(StoreFile& file, const Bytes& name, ReplaceTarget target,
                   std::string_view content) override;
  void writeInPlace(StoreFile& file, std::string_view content) override;

 private:
  Bytes name_;
  std::string_view bytes_;
  FileIdentity identity_;
};

}  // namespace oblimaru
