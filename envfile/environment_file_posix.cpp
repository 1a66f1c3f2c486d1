// The environment file on POSIX: the lock, the reading through a descriptor,
// and the rewrite by atomic replacement.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "envfile/environment_file.h"
#include "envfile/file_posix.h"
#include "envfile/rewrite_format.h"
#include "errortrap/run_error.h"

namespace oblimaru {

namespace {

// How often the path may turn out to name another file than the one just
// opened (a rewrite of another run renamed a new file into place) before the
// last one opened is taken as it is.
constexpr int kAttempts = 8;
// A temporary file older than this, left by a run that was killed while it
// wrote, is removed by the next run that holds the lock.
constexpr std::time_t kLeftoverAge = 10 * 60;

// A close that a signal interrupts has still closed the descriptor (Linux,
// and POSIX leaves it open to the system): it is not made again.
bool closed(int fd) { return fileCalls().close(fd) == 0 || errno == EINTR; }

std::string dirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.oblimaru-": the temporary files of the rewrite, named so that they
// are recognised as ours. The name is cut so the whole fits a component.
std::string tempPrefix(const std::string& base) {
  std::string prefix = ".";
  prefix.append(base, 0, 200);
  prefix.append(".oblimaru-");
  return prefix;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool unchanged(const struct stat& a, const struct stat& b) {
  return sameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

FileFault faultOfType(mode_t mode) {
  if (S_ISDIR(mode)) return FileFault::IsDirectory;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileFault::DeviceNode;
  return FileFault::NotRegular;
}

// Why a name the system could not find is missing: only a file absent from a
// directory that exists may be created by the rewrite.
FileFault faultOfMissing(const std::string& name, int error) {
  if (error != ENOENT) return faultFromErrno(error);
  if (!name.empty() && name.back() == '/') return FileFault::MissingDirectory;
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return FileFault::DanglingLink;
  if (::stat(dirOf(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FileFault::Absent;
  return FileFault::MissingDirectory;
}

// Why the open failed, and whether the file was there: the rewrite fails with
// the reading's number for a file that exists, and with its own otherwise.
struct OpenFailure {
  FileFault fault = FileFault::Other;
  bool fileExists = false;
};

class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::size_t read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) raiseError(readerErrorForErrno(errno));
    }
  }

 private:
  int fd_;
};

// An environment file opened for reading, locked when the file system has
// locks, with what fstat said of it then.
struct OpenFile {
  bool opened = false;
  OpenFailure failure;
  UniqueFd fd;
  struct stat st {};
};

enum class OpenOutcome { Opened, Held, Failed };

OpenOutcome openLocked(const std::string& name, OpenFile& file) {
  if (auto bad = checkFileName(name)) {
    file.failure = {*bad, false};
    return OpenOutcome::Failed;
  }
  for (int attempt = 0;; ++attempt) {
    // Only regular files are opened: a device is never touched, a FIFO never
    // waited for. The descriptor's own fstat below decides; this spares them.
    struct stat before;
    if (::stat(name.c_str(), &before) != 0) {
      file.failure = {faultOfMissing(name, errno), false};
      return OpenOutcome::Failed;
    }
    if (!S_ISREG(before.st_mode)) {
      file.failure = {faultOfType(before.st_mode), true};
      return OpenOutcome::Failed;
    }
    // O_NONBLOCK: a FIFO put in the file's place since the stat must not hang
    // a login. Close-on-exec: a launched command must never hold the lock.
    UniqueFd fd(retryOnEintr(
        [&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    if (!fd) {
      const int error = errno;
      if (error == ENOENT && attempt < kAttempts) continue;  // replaced since the stat
      file.failure = {error == ENOENT ? faultOfMissing(name, error) : faultFromErrno(error),
                      error != ENOENT};
      return OpenOutcome::Failed;
    }
    if (::fstat(fd.get(), &file.st) != 0) {
      file.failure = {faultFromErrno(errno), true};
      return OpenOutcome::Failed;
    }
    if (!S_ISREG(file.st.st_mode)) {
      file.failure = {faultOfType(file.st.st_mode), true};
      return OpenOutcome::Failed;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // flock, not a record lock: a record lock is dropped by any close of the
    // file in the process. A file system without locks (ENOLCK, EOPNOTSUPP)
    // must not stop the day's work: the file is then read unlocked.
    int locked;
    while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 && errno == EWOULDBLOCK) return OpenOutcome::Held;
    // Another run's rewrite may have renamed a new file into place between
    // our open and our lock: the lock must be on the file the path names.
    struct stat now;
    const bool stillNamed = ::stat(name.c_str(), &now) == 0 && sameFile(now, file.st);
    if (!stillNamed && attempt < kAttempts) continue;
    file.fd = std::move(fd);
    file.opened = true;
    return OpenOutcome::Opened;
  }
}

// What a reading gave: the record and the values the run keeps.
struct ReadResult {
  ReadingRecord record;
  Bytes hourText;
  EntryList entries;
};

// A whole reading of an open file, as a run reads it, stopping at the first
// failure as the error trap does.
ReadResult readWhole(int fd) {
  FdSource source(fd);
  FieldReader reader(source);
  ReadResult result;
  try {
    readLastRunText(reader);
    readEarliestHour(reader, result.hourText);
    readEntries(reader, result.entries);
  } catch (const RunError&) {
    // The record holds why and where the reading stopped.
  }
  reader.close();
  result.record = reader.record();
  return result;
}

// The bytes of [from, to) of the file, read through the locked descriptor. A
// failure is the reading's: the file is then left as it is.
Bytes readRange(int fd, std::uint64_t from, std::uint64_t to) {
  Bytes bytes(to > from ? to - from : 0, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raiseError(readerErrorForErrno(errno));
    if (n == 0) break;  // shorter than it was: the rest is what is there
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = fileCalls().write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raiseError(rewriteErrorForErrno(errno));
    if (n == 0) raiseError(rewriteErrorForErrno(ENOSPC));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void syncDirectory(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is whole and in place; a directory that cannot be synced
  // (some file systems refuse) makes it no less so.
  if (fd) (void)fileCalls().syncDirectory(fd.get());
}

// A temporary file beside the file it is to become, removed when it goes
// unless it has been renamed or linked into place.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates it exclusively in dir; returns 0 or the errno of the failure.
  int create(const std::string& dir, const std::string& base) {
    std::string path = dir + "/" + tempPrefix(base) + "XXXXXX";
    const int fd = retryOnEintr([&] { return fileCalls().createTemp(path.data(), O_CLOEXEC); });
    if (fd < 0) return errno;
    fd_ = UniqueFd(fd);
    path_ = std::move(path);
    return 0;
  }
  int fd() const { return fd_.get(); }

  // Written, synced and closed: each failure raises and the file goes.
  void fill(std::string_view bytes) {
    writeAll(fd_.get(), bytes);
    if (retryOnEintr([&] { return fileCalls().sync(fd_.get()); }) != 0) {
      raiseError(rewriteErrorForErrno(errno));
    }
    if (!closed(fd_.release())) raiseError(rewriteErrorForErrno(errno));
  }

  // Replaces target by this file.
  void renameTo(const std::string& target) {
    if (retryOnEintr([&] { return fileCalls().rename(path_.c_str(), target.c_str()); }) != 0) {
      raiseError(rewriteErrorForErrno(errno));
    }
    path_.clear();
  }

  // Puts this file at target only if nothing is there: false when something
  // is. A file system without hard links gets a rename instead.
  bool linkTo(const std::string& target) {
    if (retryOnEintr([&] { return fileCalls().link(path_.c_str(), target.c_str()); }) == 0) {
      ::unlink(path_.c_str());
      path_.clear();
      return true;
    }
    const int error = errno;
    if (error == EEXIST) return false;
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK) {
      renameTo(target);
      return true;
    }
    raiseError(rewriteErrorForErrno(error));
  }

 private:
  std::string path_;
  UniqueFd fd_;
};

// Removes the temporary files that killed runs left beside the file. Called
// with the file's lock held, so no other run is writing one of its own; only
// old ones go, in case a run creating the absent file is at work.
void removeLeftovers(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string prefix = tempPrefix(base);
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && now - st.st_mtim.tv_sec > kLeftoverAge) {
      ::unlinkat(::dirfd(d), entry->d_name, 0);
    }
  }
  ::closedir(d);
}

mode_t creationMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Creates the absent file with its content: false when a file has appeared
// at the name meanwhile, which is then left as it is.
bool createAbsent(const std::string& name, std::string_view content) {
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0) return false;
  TempFile temp;
  if (const int error = temp.create(dirOf(name), baseOf(name))) {
    raiseError(rewriteErrorForErrno(error));
  }
  if (retryOnEintr([&] { return ::fchmod(temp.fd(), creationMode()); }) != 0) {
    raiseError(rewriteErrorForErrno(errno));
  }
  temp.fill(content);
  // link, not rename: a file that appeared since the check is never replaced.
  if (!temp.linkTo(name)) return false;
  syncDirectory(dirOf(name));
  return true;
}

// The old file byte for byte as NAME.bak, replacing an older one.
void writeBackup(const std::string& name, std::string_view bytes, const struct stat& old) {
  const std::string backup = name + ".bak";
  TempFile temp;
  if (const int error = temp.create(dirOf(backup), baseOf(backup))) {
    raiseError(rewriteErrorForErrno(error));
  }
  // The backup is the user's file too: same owner where we may, same mode.
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    (void)::fchown(temp.fd(), old.st_uid, old.st_gid);
  }
  if (retryOnEintr([&] { return ::fchmod(temp.fd(), old.st_mode & 07777); }) != 0) {
    raiseError(rewriteErrorForErrno(errno));
  }
  temp.fill(bytes);
  temp.renameTo(backup);
}

// Writes over the file itself, from its first byte, then cuts it to the new
// length and syncs it: the file is never empty, but this path is NOT
// crash-safe (a crash or a full disk midway leaves old and new bytes mixed).
// Only the rename path is; this one serves where a rename would change what
// the file is.
void writeInPlace(UniqueFd fd, std::string_view content) {
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) raiseError(rewriteErrorForErrno(errno));
  writeAll(fd.get(), content);
  if (retryOnEintr([&] { return ::ftruncate(fd.get(), static_cast<off_t>(content.size())); }) != 0) {
    raiseError(rewriteErrorForErrno(errno));
  }
  if (retryOnEintr([&] { return fileCalls().sync(fd.get()); }) != 0) {
    raiseError(rewriteErrorForErrno(errno));
  }
  if (!closed(fd.release())) raiseError(rewriteErrorForErrno(errno));
}

// Replaces the existing file at name (its state `old`) with content.
void replaceExisting(const std::string& name, std::string_view content, const struct stat& old) {
  // A symbolic link is followed: the file it names is replaced, the link stays.
  char* resolved = ::realpath(name.c_str(), nullptr);
  if (resolved == nullptr) raiseError(rewriteErrorForErrno(errno));
  const std::string target = resolved;
  std::free(resolved);

  // A file we may not write fails here, before anything is created, as an
  // in-place rewrite would.
  UniqueFd writable(retryOnEintr(
      [&] { return ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (!writable) raiseError(rewriteErrorForErrno(errno));

  // A rename would turn a file with other hard links into a copy of its own.
  if (old.st_nlink == 1) {
    removeLeftovers(dirOf(target), baseOf(target));
    TempFile temp;
    const int error = temp.create(dirOf(target), baseOf(target));
    // A directory that refuses new files while the file is writable: in place.
    if (error != 0 && error != EACCES && error != EPERM) raiseError(rewriteErrorForErrno(error));
    bool renamable = error == 0;
    if (renamable && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        retryOnEintr([&] { return ::fchown(temp.fd(), old.st_uid, old.st_gid); }) != 0) {
      // An owner we cannot give back: the file keeps its own by staying.
      if (errno != EPERM) raiseError(rewriteErrorForErrno(errno));
      renamable = false;
    }
    if (renamable) {
      // The crash-safe path: until the rename the old file is whole, after it
      // the new one; a crash in between leaves at most an old temporary file.
      if (retryOnEintr([&] { return ::fchmod(temp.fd(), old.st_mode & 07777); }) != 0) {
        raiseError(rewriteErrorForErrno(errno));
      }
      temp.fill(content);
      temp.renameTo(target);
      syncDirectory(dirOf(target));
      return;
    }
  }
  writeInPlace(std::move(writable), content);
}

}  // namespace

struct EnvironmentFile::Impl {
  Bytes name;
  OpenFile file;
  std::unique_ptr<FdSource> source;
  FieldReader reader;
};

EnvironmentFile::EnvironmentFile(Bytes name) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
}

EnvironmentFile::~EnvironmentFile() = default;

const Bytes& EnvironmentFile::name() const { return impl_->name; }

bool EnvironmentFile::open() {
  Impl& impl = *impl_;
  const OpenOutcome outcome = openLocked(impl.name, impl.file);
  if (outcome == OpenOutcome::Held) return false;
  if (outcome == OpenOutcome::Failed) raiseError(readerErrorNumber(impl.file.failure.fault));
  impl.source = std::make_unique<FdSource>(impl.file.fd.get());
  impl.reader = FieldReader(*impl.source);
  return true;
}

FieldReader& EnvironmentFile::reader() { return impl_->reader; }

void EnvironmentFile::closeAll() { impl_->reader.close(); }

void EnvironmentFile::rewrite(std::string_view dateText, const Bytes& hourText,
                              const EntryList& entries) {
  Impl& impl = *impl_;
  const std::string& name = impl.name;
  impl.reader.close();
  // The run's own reading; replaced by a new one when the file has changed.
  OpenFile file = std::move(impl.file);
  impl.file = OpenFile{};
  ReadResult reading{impl.reader.record(), hourText, entries};

  for (int round = 0;; ++round) {
    if (!file.opened) {
      const FileFault fault = file.failure.fault;
      // Create only what is absent; never replace what could not be read.
      if (fault != FileFault::Absent) {
        raiseError(file.failure.fileExists ? readerErrorNumber(fault) : rewriteErrorNumber(fault));
      }
      // A name that keeps appearing and going again is given up.
      if (round >= kAttempts) raiseError(rewriteErrorNumber(FileFault::Other));
      if (createAbsent(name, formatEnvironmentFile(dateText, reading.record, reading.hourText,
                                                   reading.entries, ""))) {
        return;
      }
    } else {
      if (reading.record.end == ReadingEnd::ReadFailure) raiseError(reading.record.errorNumber);
      struct stat now;
      const bool same = ::stat(name.c_str(), &now) == 0 && unchanged(now, file.st);
      if (same || round >= kAttempts) {
        const int fd = file.fd.get();
        const Bytes rest =
            readRange(fd, reading.record.restOffset, static_cast<std::uint64_t>(file.st.st_size));
        const Bytes content = formatEnvironmentFile(dateText, reading.record, reading.hourText,
                                                    reading.entries, rest);
        if (needsBackup(reading.record)) {
          writeBackup(name, readRange(fd, 0, static_cast<std::uint64_t>(file.st.st_size)), file.st);
        }
        replaceExisting(name, content, file.st);
        return;  // the lock goes with `file`
      }
    }
    // The file changed while the commands ran (or appeared): read it again
    // under its lock and record the day in what it now holds.
    struct stat now;
    if (file.opened && ::stat(name.c_str(), &now) == 0 && sameFile(now, file.st)) {
      // Edited in place: the lock we hold is on it already.
      if (::lseek(file.fd.get(), 0, SEEK_SET) != 0 || ::fstat(file.fd.get(), &file.st) != 0) {
        raiseError(readerErrorForErrno(errno));
      }
      reading = readWhole(file.fd.get());
      continue;
    }
    OpenFile fresh;
    const OpenOutcome outcome = openLocked(name, fresh);
    if (outcome == OpenOutcome::Held) return;  // that run records the day itself
    file = std::move(fresh);
    reading = file.opened ? readWhole(file.fd.get()) : ReadResult{};
  }
}

}  // namespace oblimaru
