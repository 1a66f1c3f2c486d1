#include "envfile/rewrite_policy.h"

#include <algorithm>

#include "envfile/rewrite_format.h"
#include "errortrap/memory_size.h"
#include "errortrap/run_error.h"

namespace oblimaru {

OpenAttempt openLocked(FileStore& store, const Bytes& name) {
  if (auto bad = checkFileName(name)) return {OpenStatus::Failed, *bad, false, nullptr};
  for (int attempt = 0;; ++attempt) {
    OpenAttempt opened = store.open(name);
    if (opened.status == OpenStatus::Gone) {
      if (attempt < kReopenAttempts) continue;  // replaced since the look
      opened.status = OpenStatus::Failed;
    }
    if (opened.status != OpenStatus::Opened) return opened;
    // Another run's rewrite may have renamed a new file into place between
    // the open and the lock: the lock must be on the file the name names.
    const std::optional<FileIdentity> now = store.identityOf(name);
    const bool stillNamed = now && now->sameFile(opened.file->identity());
    if (!stillNamed && attempt < kReopenAttempts) continue;
    return opened;
  }
}

void storeContent(FileStore& store, StoreFile& file, const Bytes& name, std::string_view content) {
  const std::uint64_t links = store.beginWrite(file);
  // A rename would turn a file with other hard links into a copy of its own.
  if (links == 1 && store.replace(file, name, ReplaceTarget::File, content) == Replaced::Done) {
    return;
  }
  store.writeInPlace(file, content);
}

namespace {

// The reading of a file opened again, as a run reads it.
RunReading readAgain(StoreFile& file) {
  FieldReader reader(file.source());
  WholeReading whole = readWhole(reader);
  reader.close();
  return {reader.record(), reader.record().hourText.value_or(Bytes()), std::move(whole.entries)};
}

// The day recorded in the file as it was read: line 1 the date, the rest of
// the reading, and the unread rest of the file copied from it.
void recordIn(FileStore& store, StoreFile& file, const Bytes& name, const RunReading& reading,
              std::string_view dateText) {
  const Bytes old = file.readRange(0, file.identity().size);
  const std::string_view rest = std::string_view(old).substr(
      memorySize(std::min<std::uint64_t>(reading.record.restOffset, old.size())));
  const Bytes content =
      formatEnvironmentFile(dateText, reading.record, reading.hourText, reading.entries, rest);
  if (keepsBackup(reading.record, reading.hourText, reading.entries, old)) {
    store.replace(file, name, ReplaceTarget::Backup, old);
  }
  storeContent(store, file, name, content);
}

}  // namespace

void rewriteLocked(FileStore& store, const Bytes& name, OpenAttempt opened, RunReading reading,
                   std::string_view dateText) {
  for (int round = 0;; ++round) {
    std::optional<FileIdentity> now;
    if (opened.status != OpenStatus::Opened) {
      // Create only what is absent; never replace what could not be read.
      if (opened.fault != FileFault::Absent) {
        raiseError(opened.fileExists ? readerErrorNumber(opened.fault)
                                     : rewriteErrorNumber(opened.fault));
      }
      // A name that keeps appearing and going again is given up.
      if (round >= kReopenAttempts) raiseError(rewriteErrorNumber(FileFault::Other));
      if (store.createAbsent(name, formatEnvironmentFile(dateText, reading.record, reading.hourText,
                                                         reading.entries, ""))) {
        return;
      }
    } else {
      if (reading.record.end == ReadingEnd::ReadFailure) raiseError(reading.record.errorNumber);
      now = store.identityOf(name);
      if ((now && *now == opened.file->identity()) || round >= kReopenAttempts) {
        recordIn(store, *opened.file, name, reading, dateText);
        return;  // the lock goes with `opened`
      }
    }
    // The file changed while the commands ran (or appeared): read it again
    // under its lock and record the day in what it now holds.
    if (now && now->sameFile(opened.file->identity())) {
      // Changed in place: the lock held is on it already.
      opened.file->rewind();
      reading = readAgain(*opened.file);
      continue;
    }
    OpenAttempt fresh = openLocked(store, name);
    if (fresh.status == OpenStatus::Held) return;  // that run records the day itself
    opened = std::move(fresh);
    reading = opened.status == OpenStatus::Opened ? readAgain(*opened.file) : RunReading{};
  }
}

}  // namespace oblimaru
