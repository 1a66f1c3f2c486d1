// The file store: what the reading and the rewrite of the environment file ask
// of the platform's files, and nothing more. The decisions (how often a file
// that changed is read again, what may be created, when a backup is kept,
// which path a rewrite takes) are made over this interface in
// envfile/rewrite_policy.cpp; each platform's store is only the mechanism, and tests
// put an in-memory store in its place (tests/support/fake_file_store.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "envfile/store/byte_source.h"
#include "envfile/store/file_fault.h"
#include "text/bytes.h"

namespace oblimaru {

// What a file is, as far as "is this still the file that was read" goes: the
// same file (volume and index) with the same size and the same modification
// and change times. POSIX: st_dev, st_ino, st_size, st_mtim, st_ctim; Windows:
// the volume serial number, the file index, the size, the last write time and
// the change time. Times are in nanoseconds since the platform's epoch.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  bool sameFile(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
  bool operator==(const FileIdentity&) const = default;
};

// A file of the store, open for reading and locked (where the file system has
// locks) until the object goes.
class StoreFile {
 public:
  virtual ~StoreFile() = default;
  // The file's bytes from where the reading stands, for the field reader.
  virtual ByteSource& source() = 0;
  // What the file was at the open, or at the last rewind.
  virtual const FileIdentity& identity() const = 0;
  // Back to the first byte, the identity taken again: for a file changed in
  // place while the lock was held. A failure raises the reading's number.
  virtual void rewind() = 0;
  // The bytes [from, to) of the file, fewer when it is shorter now. A failure
  // raises the reading's number.
  virtual Bytes readRange(std::uint64_t from, std::uint64_t to) = 0;
};

// How one attempt to open and lock a file ended.
enum class OpenStatus {
  Opened,  // open and locked: `file` holds it
  Held,    // another run holds the lock: a quiet end
  Failed,  // `fault` says why; `fileExists` whether something is at the name
  Gone,    // the name named a file a moment ago and none at the open (another
           // run's rename between the two): worth another attempt; `fault`
           // says what to report when no more attempts are made
};

struct OpenAttempt {
  OpenStatus status = OpenStatus::Failed;
  FileFault fault = FileFault::Other;
  bool fileExists = false;
  std::unique_ptr<StoreFile> file;
};

// What a replacement wrote.
enum class ReplaceTarget {
  File,    // the file itself
  Backup,  // NAME.bak beside the name the run was given
};

// How a replacement ended.
enum class Replaced {
  Done,     // the new file is in place
  NotKept,  // a new file could not be what the old one is (its owner, group,
            // access list, attributes, or a directory that refuses the
            // rename): nothing was changed, the file is to be written in place
  Changed,  // the file changed while it was being replaced (the name no
            // longer names the locked file, the locked file has no name left,
            // or its bytes changed during the copy): nothing was changed, the
            // file is to be read again
};

// The bytes a rewrite puts in the file: `head`, then the locked file's own
// bytes [restFrom, restTo) as they were when it was read. The store copies
// that rest itself, so the rewrite of a large file holds no whole copy of it.
struct NewContent {
  std::string_view head;
  std::uint64_t restFrom = 0;
  std::uint64_t restTo = 0;

  std::uint64_t restSize() const { return restTo > restFrom ? restTo - restFrom : 0; }
  std::uint64_t size() const { return head.size() + restSize(); }
};

class FileStore {
 public:
  virtual ~FileStore() = default;

  // One attempt to open the regular file `name` names (a symbolic link
  // followed) for reading and to lock it. Never touches a device or waits for
  // a FIFO. The name has passed checkFileName.
  virtual OpenAttempt open(const Bytes& name) = 0;

  // What `name` names now, nothing when it names nothing the store can see.
  virtual std::optional<FileIdentity> identityOf(const Bytes& name) = 0;

  // Creates the absent file `name` with `content`, whole or not at all:
  // false when a file has appeared at the name meanwhile, which is then left
  // as it is. A failure raises the rewrite's number.
  virtual bool createAbsent(const Bytes& name, std::string_view content) = 0;

  // Readies the locked file for writing, as it is at this moment: a file that
  // may not be written fails here with the rewrite's number, before anything
  // is created. Returns the file's number of names (hard links) now; 0 when
  // the name no longer names the locked file or the file has no name left, a
  // change made meanwhile: the file is to be read again.
  virtual std::uint64_t beginWrite(StoreFile& file) = 0;

  // Replaces `target` by a new file holding `content`, in one step that a
  // crash cannot split, while the lock on `file` is held; the new file is
  // given what `file` is now (owner, group, mode, access list, attributes).
  // For the file itself this may answer NotKept; a backup never does: where
  // it cannot be given the file's access, it is readable by the owner alone.
  // `name` is the name the run was given. A failure raises the rewrite's
  // number, the old file whole.
  virtual Replaced replace(StoreFile& file, const Bytes& name, ReplaceTarget target,
                           std::string_view content) = 0;

  // Writes `content` over the file itself, from its first byte, then cuts it
  // to that length: the file keeps everything it is, but a crash midway
  // leaves old and new bytes mixed. A failure raises the rewrite's number.
  virtual void writeInPlace(StoreFile& file, std::string_view content) = 0;

  // As replace, with the new file's bytes as `content` describes them; the
  // rest is the locked file's as it was read, never a shorter one: a file
  // that changed meanwhile answers Changed. By default the whole content is
  // formed in memory and given to replace; a store that can copy the rest
  // from the locked file streams it instead.
  virtual Replaced replaceFrom(StoreFile& file, const Bytes& name, ReplaceTarget target,
                               const NewContent& content);

  // As writeInPlace, with the bytes `content` describes: false when the file
  // changed meanwhile, nothing written. By default the whole content is formed
  // in memory and given to writeInPlace.
  virtual bool writeInPlaceFrom(StoreFile& file, const NewContent& content);
};

// The whole of `content`: its head and the rest read from `file`; nothing
// when the file is shorter now than the rest it names.
std::optional<Bytes> wholeContent(StoreFile& file, const NewContent& content);

// The store of the platform the program is built for.
FileStore& platformFileStore();

}  // namespace oblimaru
