/*
 * Serves one byte string held in memory as a file that can be opened, and turns down every change
 * to it. Each successful open builds a new SnapshotFile with its own read position, over the same
 * viewed bytes and with a copy of the store's identity. The write methods all end in refuseWrite,
 * so none of them returns.
 */
#include "envfile/store/snapshot_store.h"

#include <algorithm>
#include <optional>

#include "errortrap/memory_size.h"
#include "errortrap/run_error.h"

namespace oblimaru {

SnapshotFile::SnapshotFile(std::string_view bytes, const FileIdentity& identity)
    : bytes_(bytes), identity_(identity), source_(bytes) {}

void SnapshotFile::rewind() { source_.emplace(bytes_); }

Bytes SnapshotFile::readRange(std::uint64_t from, std::uint64_t to) {
  const std::uint64_t size = bytes_.size();
  // Has to come before the clamp, whose lower bound may not exceed its upper. With 26 bytes, 20 to
  // 999 gives the last 6, and 999 to 5 becomes 26 to 26, which is empty.
  from = std::min(from, size);
  return Bytes(bytes_.substr(memorySize(from), memorySize(std::clamp(to, from, size) - from)));
}

namespace {

[[noreturn]] void refuseWrite() { raiseError(rewriteErrorNumber(FileFault::ReadOnlyFileSystem)); }

}  // namespace

SnapshotStore::SnapshotStore(Bytes name, std::string_view bytes)
    : name_(std::move(name)), bytes_(bytes) {
  identity_.index = 1;
  identity_.size = bytes.size();
}

OpenAttempt SnapshotStore::open(const Bytes& name) {
  if (name != name_) return {OpenStatus::Failed, FileFault::Absent, false, nullptr};
  return {OpenStatus::Opened, FileFault::Other, true,
          std::make_unique<SnapshotFile>(bytes_, identity_)};
}

std::optional<FileIdentity> SnapshotStore::identityOf(const Bytes& name) {
  if (name != name_) return std::nullopt;
  return identity_;
}

bool SnapshotStore::createAbsent(const Bytes&, std::string_view) { refuseWrite(); }
std::uint64_t SnapshotStore::beginWrite(StoreFile&) { refuseWrite(); }
Replaced SnapshotStore::replace(StoreFile&, const Bytes&, ReplaceTarget, std::string_view) {
  refuseWrite();
}
void SnapshotStore::writeInPlace(StoreFile&, std::string_view) { refuseWrite(); }

}  // namespace oblimaru
