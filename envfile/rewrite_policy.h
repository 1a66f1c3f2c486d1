// The decisions of the environment file's open and rewrite, made over a file
// store: how often a name that changed is looked at again, what is created,
// when the old file is kept as NAME.bak, and which path a rewrite takes.
#pragma once

#include <functional>
#include <string_view>

#include "envfile/field_reader.h"
#include "envfile/store/file_store.h"
#include "text/bytes.h"

namespace oblimaru {

// How often the name may turn out to name another file than the one just
// opened (a rewrite of another run renamed a new file into place) before the
// last one opened is taken as it is, or the file may turn out changed at the
// rewrite before the rewrite is given up.
inline constexpr int kReopenAttempts = 8;

// Opens and locks the file `name` names. The name is checked first (a bad
// name or a device name fails without asking the store). An attempt that
// finds the file gone, or the lock on a file the name no longer names, is
// made again, up to kReopenAttempts more times.
OpenAttempt openLocked(FileStore& store, const Bytes& name);

// Puts `content` in the place of the locked file's bytes: by a replacement
// where the new file can be what the old one is, in place where it cannot
// (other hard links, or the store's NotKept). A file that may not be written
// fails before anything is created. False when the file changed meanwhile
// (the name names another file now, the file has no name left, or its bytes
// changed): nothing was written, and the file is to be read again.
// With keepBackup the old file is first kept as NAME.bak, once the file is
// known writable: a file that may not be written leaves no backup either.
[[nodiscard]] bool storeContent(FileStore& store, StoreFile& file, const Bytes& name,
                                const NewContent& content, bool keepBackup = false);

// What the run read and holds for the rewrite.
struct RunReading {
  ReadingRecord record;
  Bytes hourText;
  EntryList entries;
};

// Records the day in the file `name`, as EnvironmentFile::rewrite describes:
// `opened` is the run's open (its lock still held), `reading` what the run
// read from it. A file found changed (before or while it is written) is read
// again, under its lock, and the day recorded in what it now holds; one still
// changing after kReopenAttempts more readings fails with the rewrite's
// number for any other failure, nothing written over it. A file opened
// again by its name (another file at the name, or one that appeared) is
// judged by `refusesReopened` before anything is written to it: true fails
// the rewrite with the number of a path that may not be used, nothing
// written (the run as root refuses a file others may change there too).
void rewriteLocked(FileStore& store, const Bytes& name, OpenAttempt opened, RunReading reading,
                   std::string_view dateText,
                   const std::function<bool(const Bytes&)>& refusesReopened = {});

}  // namespace oblimaru
