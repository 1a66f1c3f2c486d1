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

bool storeContent(FileStore& store, StoreFile& file, const Bytes& name, const NewContent& content,
                  bool keepBackup) {
  const std::uint64_t links = store.beginWrite(file);
  if (links == 0) return false;
  if (keepBackup && store.replaceFrom(file, name, ReplaceTarget::Backup,
                                      {"", 0, file.identity().size}) == Replaced::Changed) {
    return false;
  }
  // A rename would turn a file with other hard links into a copy of its own.
  if (links == 1) {
    switch (store.replaceFrom(file, name, ReplaceTarget::File, content)) {
      case Replaced::Done:
        return true;
      case Replaced::Changed:
        return false;
      case Replaced::NotKept:
        break;
    }
  }
  return store.writeInPlaceFrom(file, content);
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
// the reading, and the unread rest of the file copied from it by the store.
// Only the head (the bytes before the rest) is read and formatted here, so a
// large file is never held whole. False when the file changed meanwhile.
bool recordIn(FileStore& store, StoreFile& file, const Bytes& name, const RunReading& reading,
              std::string_view dateText) {
  const std::uint64_t size = file.identity().size;
  const std::uint64_t restOffset = std::min<std::uint64_t>(reading.record.restOffset, size);
  RestKind rest = RestKind::Other;
  if (restOffset == size) {
    rest = RestKind::Empty;
  } else if (size - restOffset == 1 && file.readRange(restOffset, size) == "\x1A") {
    rest = RestKind::LoneCtrlZ;
  }
  // The old head is read only when it may be the one the rewrite would
  // write again: a head read of gigabytes of dropped bytes (NULs, blanks)
  // is never held whole.
  bool backup = true;
  if (const auto same = headKeptAsIs(reading.record, reading.hourText, reading.entries, rest);
      same && same->size() == restOffset) {
    const Bytes oldHead = file.readRange(0, restOffset);
    if (oldHead.size() != restOffset) return false;  // shorter than it was read
    backup = oldHead != *same;
  }
  // A lone Ctrl-Z that ends the file is dropped; any other rest is kept whole.
  const Bytes head = formatHead(dateText, reading.record, reading.hourText, reading.entries,
                                rest != RestKind::Other);
  return storeContent(store, file, name,
                      {head, restOffset, rest == RestKind::Other ? size : restOffset}, backup);
}

}  // namespace

void rewriteLocked(FileStore& store, const Bytes& name, OpenAttempt opened, RunReading reading,
                   std::string_view dateText,
                   const std::function<bool(const Bytes&)>& refusesReopened) {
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
      const bool asRead = now && *now == opened.file->identity();
      if (asRead && recordIn(store, *opened.file, name, reading, dateText))
        return;  // the lock goes
      // A file that keeps changing (before or while it is written) is given
      // up after the rounds: nothing is written over what it now holds.
      if (round >= kReopenAttempts) raiseError(rewriteErrorNumber(FileFault::Other));
      if (asRead) now = store.identityOf(name);  // changed while it was written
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
    // What the name names now was never judged: judge it before writing.
    if (refusesReopened && refusesReopened(name)) raiseError(kErrPathAccess);
    opened = std::move(fresh);
    reading = opened.status == OpenStatus::Opened ? readAgain(*opened.file) : RunReading{};
  }
}

}  // namespace oblimaru
