// The file store on POSIX: the open and flock, the reading through a
// descriptor, and the writing by atomic replacement or in place.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>

#include "envfile/file_posix.h"
#include "envfile/file_store.h"
#include "errortrap/memory_size.h"
#include "errortrap/run_error.h"

namespace oblimaru {

namespace {

// A temporary file older than this, left by a run that was killed while it
// wrote, is removed by the next run that holds the lock.
constexpr std::time_t kLeftoverAge = std::time_t{10} * 60;

// A close that a signal interrupts has still closed the descriptor (Linux,
// and POSIX leaves it open to the system): it is not made again.
bool closed(int fd) { return fileCalls().close(fd) == 0 || errno == EINTR; }

[[noreturn]] void raiseRewrite(int error) { raiseError(rewriteErrorForErrno(error)); }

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

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileIdentity identityOfStat(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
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

class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::size_t read(std::span<char> buffer) override {
    const ssize_t n = retryOnEintr([&] { return ::read(fd_, buffer.data(), buffer.size()); });
    if (n < 0) raiseError(readerErrorForErrno(errno));
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
};

// An environment file open for reading and locked, with what fstat said of
// it then; for the rewrite, the file a link names and a descriptor to write.
class PosixFile : public StoreFile {
 public:
  PosixFile(std::string name, UniqueFd fd, const struct stat& st)
      : name_(std::move(name)),
        fd_(std::move(fd)),
        source_(fd_.get()),
        st_(st),
        identity_(identityOfStat(st)) {}

  ByteSource& source() override { return source_; }
  const FileIdentity& identity() const override { return identity_; }

  void rewind() override {
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0 || ::fstat(fd_.get(), &st_) != 0) {
      raiseError(readerErrorForErrno(errno));
    }
    identity_ = identityOfStat(st_);
  }

  Bytes readRange(std::uint64_t from, std::uint64_t to) override {
    Bytes bytes(memorySize(to > from ? to - from : 0), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = retryOnEintr([&] {
        return ::pread(fd_.get(), bytes.data() + done, bytes.size() - done,
                       static_cast<off_t>(from + done));
      });
      if (n < 0) raiseError(readerErrorForErrno(errno));
      if (n == 0) break;  // shorter than it was: the rest is what is there
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
  }

  const std::string& name() const { return name_; }
  int descriptor() const { return fd_.get(); }
  // The file as it is now, through the locked descriptor.
  struct stat now() const {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) raiseRewrite(errno);
    return st;
  }
  std::string target;  // the file the name names, links resolved
  UniqueFd writable;   // open for writing, from beginWrite on

 private:
  std::string name_;
  UniqueFd fd_;
  FdSource source_;
  struct stat st_;
  FileIdentity identity_;
};

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n =
        retryOnEintr([&] { return fileCalls().write(fd, bytes.data(), bytes.size()); });
    if (n < 0) raiseRewrite(errno);
    if (n == 0) raiseRewrite(ENOSPC);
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
    if (retryOnEintr([&] { return fileCalls().sync(fd_.get()); }) != 0) raiseRewrite(errno);
    if (!closed(fd_.release())) raiseRewrite(errno);
  }

  // Replaces target by this file. With mayRefuse, a rename refused by
  // permission (a directory that takes new names but no renames) answers
  // false; any other failure raises.
  bool renameTo(const std::string& target, bool mayRefuse = false) {
    if (retryOnEintr([&] { return fileCalls().rename(path_.c_str(), target.c_str()); }) != 0) {
      if (mayRefuse && (errno == EPERM || errno == EACCES)) return false;
      raiseRewrite(errno);
    }
    path_.clear();
    return true;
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
    raiseRewrite(error);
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

// SIGTERM, SIGHUP and SIGINT held from the temporary file's creation to the
// rename, then let through: an ordinary ending signal never leaves a
// temporary file or half a rewrite, and still ends the run right after.
// Blocking works whatever handlers are (or are not) installed.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGINT);
    ::sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// The inode flags a new file is given when the old one has them: no dump,
// no access time, synchronous writes. The others either cannot be set by a
// user or would stop the writing (append only, immutable).
constexpr int kCopiedInodeFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;

int inodeFlags(int fd) {
  int flags = 0;
  if (fileCalls().ioctlFlags(fd, FS_IOC_GETFLAGS, &flags) != 0) return 0;
  return flags;
}

// A directory that lets no file be renamed into it: append only or
// immutable. Where the flags cannot be read, the rename itself tells.
bool refusesRenames(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && (inodeFlags(fd.get()) & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// The first unsigned numbers of a small file (separated by white space),
// into the given places in turn; those it does not hold keep their values.
// Read with plain calls: the program's start stays free of the streams.
void readNumbers(const char* path, std::initializer_list<unsigned*> places) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return;
  char text[128];
  const ssize_t n = retryOnEintr([&] { return ::read(fd.get(), text, sizeof text - 1); });
  if (n <= 0) return;
  text[n] = '\0';
  const char* at = text;
  for (unsigned* place : places) {
    char* end = nullptr;
    while (*at == ' ' || *at == '\t' || *at == '\n') ++at;
    if (*at < '0' || *at > '9') return;
    errno = 0;
    const unsigned long value = std::strtoul(at, &end, 10);
    if (errno != 0 || value > 4294967295u) return;
    *place = static_cast<unsigned>(value);
    at = end;
  }
}

// The owner id the kernel shows for ids that are not mapped into this user
// namespace; in the initial namespace every id is mapped and it is an owner
// like any other.
bool isUnmappedId(unsigned id) {
  static const unsigned overflow = [] {
    unsigned value = 65534;
    readNumbers("/proc/sys/kernel/overflowuid", {&value});
    return value;
  }();
  static const bool inUserNamespace = [] {
    unsigned inside = 0, outside = 0, count = 0;
    readNumbers("/proc/self/uid_map", {&inside, &outside, &count});
    return !(inside == 0 && outside == 0 && count == 4294967295u);
  }();
  return inUserNamespace && id == overflow;
}

// The extended attributes a new file takes from the old one: user.* always,
// trusted.* for root. Never security.* (a label or signature made for other
// content; the system gives the new file its own) nor system.* (the access
// list, copied apart).
int copiedAttribute(const char* name, struct error_context*) {
  const std::string_view n = name;
  return n.starts_with("user.") || (n.starts_with("trusted.") && ::geteuid() == 0);
}

// The old file's access list onto the new one; also where the old file has
// none and the directory's default list gave the new one an extended list.
// False when it cannot be given.
bool copyAccessList(int from, int to) {
  acl_t acl = acl_get_fd(from);
  if (acl == nullptr) {
    // A file system without access lists: the mode is all there is.
    return errno == ENOTSUP || errno == ENOSYS;
  }
  bool copied = true;
  if (acl_equiv_mode(acl, nullptr) != 0 || acl_extended_fd(to) == 1) {
    copied = fileCalls().setAccessList(to, acl) == 0;
  }
  acl_free(acl);
  return copied;
}

// Gives the temporary file `to` what the old file (descriptor `from`, its
// state `old`) is: owner and group, access list, attributes, inode flags,
// mode with its setgid bit where the process may keep it. False when any of
// them cannot be given: the old file is then to be kept where it is.
bool giveWhatTheFileIs(int from, int to, const struct stat& old) {
  if (isUnmappedId(old.st_uid) || isUnmappedId(old.st_gid)) return false;
  // Always, not only when they differ from the process's own: a setgid
  // directory gives a new file its own group.
  if (retryOnEintr([&] { return fileCalls().chown(to, old.st_uid, old.st_gid); }) != 0) {
    // EPERM: an owner or group the process may not give; EINVAL: an id not
    // mapped into this user namespace. Either way it cannot be given back.
    if (errno != EPERM && errno != EINVAL) raiseRewrite(errno);
    return false;
  }
  if (!copyAccessList(from, to)) return false;
  if (attr_copy_fd(nullptr, from, nullptr, to, copiedAttribute, nullptr) != 0) return false;
  if (const int flags = inodeFlags(from) & kCopiedInodeFlags) {
    int set = inodeFlags(to) | flags;
    if (fileCalls().ioctlFlags(to, FS_IOC_SETFLAGS, &set) != 0) return false;
  }
  // After the owner: a change of owner clears the setgid bit.
  if (retryOnEintr([&] { return ::fchmod(to, old.st_mode & 07777); }) != 0) raiseRewrite(errno);
  return true;
}

class PosixFileStore : public FileStore {
 public:
  OpenAttempt open(const Bytes& name) override {
    // Only regular files are opened: a device is never touched, a FIFO never
    // waited for. The descriptor's own fstat below decides; this spares them.
    struct stat before;
    if (::stat(name.c_str(), &before) != 0) return failed(faultOfMissing(name, errno), false);
    if (!S_ISREG(before.st_mode)) return failed(faultOfType(before.st_mode), true);
    // O_NONBLOCK: a FIFO put in the file's place since the stat must not hang
    // a login. Close-on-exec: a launched command must never hold the lock.
    UniqueFd fd(retryOnEintr(
        [&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    if (!fd) {
      const int error = errno;
      if (error == ENOENT) {
        return {OpenStatus::Gone, faultOfMissing(name, error), false, nullptr};
      }
      return failed(faultFromErrno(error), true);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return failed(faultFromErrno(errno), true);
    if (!S_ISREG(st.st_mode)) return failed(faultOfType(st.st_mode), true);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // flock, not a record lock: a record lock is dropped by any close of the
    // file in the process. A file system without locks (ENOLCK, EOPNOTSUPP)
    // must not stop the day's work: the file is then read unlocked.
    const int locked = retryOnEintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); });
    if (locked != 0 && errno == EWOULDBLOCK) return {OpenStatus::Held, {}, true, nullptr};
    return {OpenStatus::Opened, {}, true, std::make_unique<PosixFile>(name, std::move(fd), st)};
  }

  std::optional<FileIdentity> identityOf(const Bytes& name) override {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    return identityOfStat(st);
  }

  bool createAbsent(const Bytes& name, std::string_view content) override {
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0) return false;
    TempFile temp;
    if (const int error = temp.create(dirOf(name), baseOf(name))) raiseRewrite(error);
    if (retryOnEintr([&] { return ::fchmod(temp.fd(), creationMode()); }) != 0) {
      raiseRewrite(errno);
    }
    temp.fill(content);
    // link, not rename: a file that appeared since the check is never replaced.
    if (!temp.linkTo(name)) return false;
    syncDirectory(dirOf(name));
    return true;
  }

  std::uint64_t beginWrite(StoreFile& storeFile) override {
    PosixFile& file = static_cast<PosixFile&>(storeFile);
    // A symbolic link is followed: the file it names is replaced, the link stays.
    char* resolved = ::realpath(file.name().c_str(), nullptr);
    if (resolved == nullptr) raiseRewrite(errno);
    file.target = resolved;
    std::free(resolved);
    // A file we may not write fails here, before anything is created, as an
    // in-place rewrite would.
    file.writable = UniqueFd(retryOnEintr(
        [&] { return ::open(file.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
    if (!file.writable) raiseRewrite(errno);
    return static_cast<std::uint64_t>(file.now().st_nlink);
  }

  Replaced replace(StoreFile& storeFile, const Bytes& name, ReplaceTarget target,
                   std::string_view content) override {
    PosixFile& file = static_cast<PosixFile&>(storeFile);
    // Owner, group, mode and link count as they are now, under the lock.
    const struct stat old = file.now();
    const bool backup = target == ReplaceTarget::Backup;
    const std::string path = backup ? name + ".bak" : file.target;
    const std::string dir = dirOf(path);
    if (!backup && refusesRenames(dir)) return Replaced::NotKept;
    removeLeftovers(dir, baseOf(path));
    // A run killed while it wrote the backup left its temporary file there.
    if (!backup) removeLeftovers(dirOf(name + ".bak"), baseOf(name + ".bak"));
    const EndingSignalsHeld held;
    TempFile temp;
    const int error = temp.create(dir, baseOf(path));
    // A directory that refuses new files while the file is writable: in place.
    if (!backup && (error == EACCES || error == EPERM)) return Replaced::NotKept;
    if (error != 0) raiseRewrite(error);
    if (!giveWhatTheFileIs(file.descriptor(), temp.fd(), old)) {
      if (!backup) return Replaced::NotKept;
      // A backup is written anyway, readable by the owner alone: with the
      // group and other bits gone, no access list entry grants anything.
      if (retryOnEintr([&] { return ::fchmod(temp.fd(), old.st_mode & 0700); }) != 0) {
        raiseRewrite(errno);
      }
    }
    // The crash-safe path: until the rename the old file is whole, after it
    // the new one; a crash in between leaves at most an old temporary file.
    temp.fill(content);
    if (!temp.renameTo(path, !backup)) return Replaced::NotKept;
    syncDirectory(dir);
    return Replaced::Done;
  }

  // Writes over the file itself, from its first byte, then cuts it to the
  // new length and syncs it: the file is never empty, but this path is NOT
  // crash-safe (a crash or a full disk midway leaves old and new bytes
  // mixed). Only the rename path is; this one serves where a rename would
  // change what the file is.
  void writeInPlace(StoreFile& storeFile, std::string_view content) override {
    PosixFile& file = static_cast<PosixFile&>(storeFile);
    UniqueFd fd = std::move(file.writable);
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) raiseRewrite(errno);
    writeAll(fd.get(), content);
    if (retryOnEintr([&] { return ::ftruncate(fd.get(), static_cast<off_t>(content.size())); }) !=
        0) {
      raiseRewrite(errno);
    }
    if (retryOnEintr([&] { return fileCalls().sync(fd.get()); }) != 0) raiseRewrite(errno);
    if (!closed(fd.release())) raiseRewrite(errno);
  }

 private:
  static OpenAttempt failed(FileFault fault, bool fileExists) {
    return {OpenStatus::Failed, fault, fileExists, nullptr};
  }
};

}  // namespace

FileStore& platformFileStore() {
  static PosixFileStore store;
  return store;
}

}  // namespace oblimaru
