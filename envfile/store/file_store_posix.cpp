// The file store on POSIX: the open and flock, the reading through a
// descriptor, and the writing by atomic replacement or in place. Every write
// is bound to the locked file: it goes through a descriptor of the directory
// that holds it, opened once, and is made only while the name there still
// names the locked inode; nothing is looked up by path again in between.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "envfile/store/file_posix.h"
#include "envfile/store/file_store.h"
#include "errortrap/memory_size.h"
#include "errortrap/run_error.h"
#include "sys/path_posix.h"

namespace oblimaru {

namespace {

// A close that a signal interrupts has still closed the descriptor (Linux,
// and POSIX leaves it open to the system): it is not made again.
bool closed(int fd) { return ::close(fd) == 0 || errno == EINTR; }

[[noreturn]] void raiseRewrite(int error) { raiseError(rewriteErrorForErrno(error)); }

// ".NAME.oblimaru-new": the one temporary file of a locked rewrite of NAME.
// The name is fixed, so that what a killed run left is replaced by the next
// run, under the same lock, and no directory is ever read to find it. A name
// too long for a component keeps its first bytes and a hash of the whole.
std::string tempNameOf(const std::string& base) {
  constexpr std::size_t kKept = 200;
  std::string name = ".";
  if (base.size() <= kKept) {
    name += base;
  } else {
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (const char c : base) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    static const char kDigits[] = "0123456789abcdef";
    name.append(base, 0, kKept - 17);
    name += '~';
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 15];
  }
  name += ".oblimaru-new";
  return name;
}

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileIdentity identityOfStat(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// A directory by its name, for the calls made in it. One the process may
// search and write but not list is opened as a path alone: the calls in it
// work the same, only its flags cannot be read nor it be synced.
UniqueFd openDirectory(const std::string& dir) {
  UniqueFd fd(retryOnEintr(
      [&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); }));
  if (fd || errno != EACCES) return fd;
  return UniqueFd(
      retryOnEintr([&] { return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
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
// it then; from beginWrite on, the directory that holds it, its name there
// and a descriptor to write it through.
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
  // Still the file that was read: the same size and times, and a name left.
  bool unchanged() const {
    const struct stat st = now();
    return st.st_nlink > 0 && identityOfStat(st) == identity_;
  }
  // Whether `entry` in the directory `dir` names the locked file itself.
  bool namedBy(int dir, const std::string& entry) const {
    struct stat there;
    const struct stat st = now();
    return ::fstatat(dir, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(there.st_mode) && sameInode(there, st) && st.st_nlink > 0;
  }
  // The locked file opened again for writing: through /proc/self/fd, which
  // reaches the locked inode whatever its name names now and checks the
  // permission to write it. Without /proc, by its name in the directory,
  // never through a link, and only if that is the locked inode. An invalid
  // descriptor with errno set on a failure, or with errno 0 when the name
  // names another file now.
  UniqueFd reopenForWriting() const {
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    UniqueFd fd(retryOnEintr([&] { return ::open(self.c_str(), flags); }));
    if (fd || errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return fd;
    fd = UniqueFd(
        retryOnEintr([&] { return ::openat(directory.get(), base.c_str(), flags | O_NOFOLLOW); }));
    struct stat st;
    if (fd && (::fstat(fd.get(), &st) != 0 || !sameInode(st, now()))) {
      fd.reset();
      errno = 0;
    }
    return fd;
  }

  UniqueFd directory;  // holds the locked file, from beginWrite on
  std::string base;    // the locked file's name in it
  UniqueFd writable;   // the locked file open for writing, from beginWrite on

 private:
  std::string name_;
  UniqueFd fd_;
  FdSource source_;
  struct stat st_;
  FileIdentity identity_;
};

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) raiseRewrite(errno);
    if (n == 0) raiseRewrite(ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void writeAllAt(int fd, std::string_view bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t n = retryOnEintr(
        [&] { return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)); });
    if (n < 0) raiseRewrite(errno);
    if (n == 0) raiseRewrite(ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
}

// The buffer of a copy the kernel cannot make itself.
constexpr std::size_t kCopyBuffer = std::size_t{256} * 1024;

// Copies the bytes [from, to) of `in` to `out` at its offset: by
// copy_file_range (no copy through memory), else through a small buffer.
// False when `in` ends before `to`: the file is shorter than it was read.
bool copyRange(int in, int out, std::uint64_t from, std::uint64_t to) {
  off64_t at = static_cast<off64_t>(from);
  bool inKernel = true;
  std::vector<char> buffer;
  while (static_cast<std::uint64_t>(at) < to) {
    const std::uint64_t left = to - static_cast<std::uint64_t>(at);
    if (inKernel) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30));
      const ssize_t n =
          retryOnEintr([&] { return ::copy_file_range(in, &at, out, nullptr, want, 0); });
      if (n > 0) continue;
      if (n == 0) return false;
      // A kernel or file system that cannot copy between these two.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EBADF) {
        raiseRewrite(errno);
      }
      inKernel = false;
      buffer.resize(kCopyBuffer);
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const ssize_t n = retryOnEintr([&] { return ::pread(in, buffer.data(), want, at); });
    if (n < 0) raiseRewrite(errno);
    if (n == 0) return false;
    writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    at += n;
  }
  return true;
}

// The directory is synced after a rename or a link into it. The new file is
// whole and in place; a directory that cannot be synced (some file systems
// refuse) makes it no less so.
void syncDirectory(int dir) { (void)::fsync(dir); }

// The temporary file of a locked rewrite, beside the file it is to become in
// the directory `dir`, under the fixed name tempNameOf gives; removed when it
// goes unless it has been renamed into place.
class TempFile {
 public:
  TempFile(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    fd_.reset();
    if (created_ && isOurs()) ::unlinkat(dir_, name_.c_str(), 0);
  }

  // Creates it exclusively, after removing what a killed run left under its
  // name (the caller holds the lock: no live run writes one). Returns 0 or
  // the errno of the failure.
  int create() {
    if (::unlinkat(dir_, name_.c_str(), 0) != 0 && errno != ENOENT) return errno;
    const int fd = retryOnEintr([&] {
      return ::openat(dir_, name_.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                      0600);
    });
    if (fd < 0) return errno;
    fd_ = UniqueFd(fd);
    if (::fstat(fd, &st_) != 0) return errno;
    created_ = true;
    return 0;
  }
  int fd() const { return fd_.get(); }

  // Synced and closed: each failure raises and the file goes.
  void syncAndClose() {
    if (retryOnEintr([&] { return ::fsync(fd_.get()); }) != 0) raiseRewrite(errno);
    if (!closed(fd_.release())) raiseRewrite(errno);
  }

  // Whether its name still names the file created (nothing else put there).
  bool isOurs() const {
    struct stat there;
    return ::fstatat(dir_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameInode(there, st_);
  }

  // Replaces `target` in the directory by this file. With mayRefuse, a
  // rename refused by permission (a directory that takes new names but no
  // renames) answers false; any other failure raises.
  bool renameTo(const std::string& target, bool mayRefuse) {
    if (retryOnEintr([&] { return ::renameat(dir_, name_.c_str(), dir_, target.c_str()); }) != 0) {
      if (mayRefuse && (errno == EPERM || errno == EACCES)) return false;
      raiseRewrite(errno);
    }
    created_ = false;
    return true;
  }

 private:
  int dir_;
  std::string name_;
  UniqueFd fd_;
  struct stat st_ {};
  bool created_ = false;
};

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
// The flags travel as an int, as the kernel reads and writes them (the
// request's declared type says long, but a long on a 64-bit big-endian
// machine would put them in its upper half).
constexpr int kCopiedInodeFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;

int inodeFlags(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return 0;
  return flags;
}

// A directory that lets no file be renamed into it: append only or
// immutable. Where the flags cannot be read, the rename itself tells.
bool refusesRenames(int dir) { return (inodeFlags(dir) & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0; }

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
    copied = ::acl_set_fd(to, acl) == 0;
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
  if (retryOnEintr([&] { return ::fchown(to, old.st_uid, old.st_gid); }) != 0) {
    // EPERM: an owner or group the process may not give; EINVAL: an id not
    // mapped into this user namespace. Either way it cannot be given back.
    if (errno != EPERM && errno != EINVAL) raiseRewrite(errno);
    return false;
  }
  if (!copyAccessList(from, to)) return false;
  if (attr_copy_fd(nullptr, from, nullptr, to, copiedAttribute, nullptr) != 0) return false;
  if (const int flags = inodeFlags(from) & kCopiedInodeFlags) {
    int set = inodeFlags(to) | flags;
    if (::ioctl(to, FS_IOC_SETFLAGS, &set) != 0) return false;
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
    // A regular file: O_NONBLOCK changes nothing for its reads, so it stays.
    if (!S_ISREG(st.st_mode)) return failed(faultOfType(st.st_mode), true);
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

  // The file is made nameless (O_TMPFILE), written and synced, then linked
  // under its name: a link never replaces a file that appeared meanwhile,
  // and a run killed before it leaves nothing behind. Where the file system
  // has no nameless files, a temporary name is used instead.
  bool createAbsent(const Bytes& name, std::string_view content) override {
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0) return false;
    const UniqueFd dir = openDirectory(dirOf(name));
    if (!dir) raiseRewrite(errno);
    const std::string base = baseOf(name);
    UniqueFd fd(retryOnEintr([&] {
      return ::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, creationMode());
    }));
    if (!fd) {
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) raiseRewrite(errno);
      return createThroughTemporaryName(dir.get(), base, content);
    }
    // The mode as an open would give it, whatever a default access list says.
    if (retryOnEintr([&] { return ::fchmod(fd.get(), creationMode()); }) != 0) raiseRewrite(errno);
    fill(fd.get(), content);
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (retryOnEintr([&] {
          return ::linkat(AT_FDCWD, self.c_str(), dir.get(), base.c_str(), AT_SYMLINK_FOLLOW);
        }) != 0) {
      if (errno == EEXIST) return false;
      if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        return createThroughTemporaryName(dir.get(), base, content);
      }
      raiseRewrite(errno);
    }
    syncDirectory(dir.get());
    if (!closed(fd.release())) raiseRewrite(errno);
    return true;
  }

  std::uint64_t beginWrite(StoreFile& storeFile) override {
    PosixFile& file = static_cast<PosixFile&>(storeFile);
    // A symbolic link is followed: the file it names is replaced, the link
    // stays. The directory found is opened once; from here on every call is
    // made in it, and only while its entry is the locked inode.
    char* resolved = ::realpath(file.name().c_str(), nullptr);
    if (resolved == nullptr) {
      if (errno == ENOENT) return 0;  // the name went meanwhile
      raiseRewrite(errno);
    }
    const std::string target = resolved;
    std::free(resolved);
    file.directory = openDirectory(dirOf(target));
    if (!file.directory) {
      if (errno == ENOENT || errno == ENOTDIR) return 0;
      raiseRewrite(errno);
    }
    file.base = baseOf(target);
    if (!file.namedBy(file.directory.get(), file.base)) return 0;
    // A file we may not write fails here, before anything is created, as an
    // in-place rewrite would.
    file.writable = file.reopenForWriting();
    if (!file.writable) {
      if (errno == 0) return 0;
      raiseRewrite(errno);
    }
    return static_cast<std::uint64_t>(file.now().st_nlink);
  }

  Replaced replace(StoreFile& file, const Bytes& name, ReplaceTarget target,
                   std::string_view content) override {
    return replaceFrom(file, name, target, {content, 0, 0});
  }

  void writeInPlace(StoreFile& file, std::string_view content) override {
    if (!writeInPlaceFrom(file, {content, 0, 0})) raiseError(rewriteErrorNumber(FileFault::Other));
  }

  Replaced replaceFrom(StoreFile& storeFile, const Bytes& name, ReplaceTarget target,
                       const NewContent& content) override {
    PosixFile& file = static_cast<PosixFile&>(storeFile);
    // Owner, group, mode and link count as they are now, under the lock.
    const struct stat old = file.now();
    if (old.st_nlink == 0) return Replaced::Changed;
    const bool backup = target == ReplaceTarget::Backup;
    UniqueFd backupDir;
    if (backup) {
      // NAME.bak beside the name as given, a link or not.
      backupDir = openDirectory(dirOf(name + ".bak"));
      if (!backupDir) raiseRewrite(errno);
    } else if (refusesRenames(file.directory.get())) {
      return Replaced::NotKept;
    }
    const int dir = backup ? backupDir.get() : file.directory.get();
    const std::string base = backup ? baseOf(name + ".bak") : file.base;
    const EndingSignalsHeld held;
    TempFile temp(dir, tempNameOf(base));
    const int error = temp.create();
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
    // the new one; a crash in between leaves at most the temporary file,
    // which the next rewrite replaces. The rest streams from the locked file
    // as it was read: a copy that ends early, or a file whose size or times
    // differ afterwards, is a file changed meanwhile, never a shorter one.
    writeAll(temp.fd(), content.head);
    if (!copyRange(file.descriptor(), temp.fd(), content.restFrom, content.restTo) ||
        !file.unchanged()) {
      return Replaced::Changed;
    }
    temp.syncAndClose();
    // Just before the rename: the temporary name is still the file written,
    // and the name still names the locked file.
    if (!temp.isOurs() || (!backup && !file.namedBy(dir, base))) return Replaced::Changed;
    if (!temp.renameTo(base, !backup)) return Replaced::NotKept;
    syncDirectory(dir);
    return Replaced::Done;
  }

  // Writes over the file itself, through the locked inode, from its first
  // byte, then cuts it to the new length and syncs it: the file is never
  // empty, but this path is NOT crash-safe (a crash midway leaves old and new
  // bytes mixed); only the rename path is. This one serves where a rename
  // would change what the file is. A failure once the writing began writes
  // the old bytes back (best effort, synced), so the file says what the
  // error says.
  bool writeInPlaceFrom(StoreFile& storeFile, const NewContent& content) override {
    PosixFile& file = static_cast<PosixFile&>(storeFile);
    UniqueFd fd = std::move(file.writable);
    if (!fd) raiseRewrite(EBADF);
    if (!file.unchanged()) return false;
    const std::uint64_t oldSize = file.identity().size;
    if (content.restFrom == content.head.size() && content.restTo == oldSize) {
      // A head of the old head's length: written alone, the rest stays where
      // it is, and only the old head is kept to write back.
      const Bytes oldHead = file.readRange(0, content.head.size());
      if (oldHead.size() != content.head.size()) return false;
      writeOver(file, std::move(fd), content.head, std::nullopt, oldHead, std::nullopt);
      return true;
    }
    // A head of another length moves the rest: the whole new content and the
    // whole old file are held in memory. The one path whose memory grows with
    // the file; a hard-linked or otherwise unrenameable file alone takes it.
    const std::optional<Bytes> whole = wholeContent(file, content);
    const Bytes old = file.readRange(0, oldSize);
    if (!whole || old.size() != oldSize) return false;
    writeOver(file, std::move(fd), *whole, whole->size(), old, oldSize);
    return true;
  }

 private:
  // `bytes` over the file from its first byte, cut to `length` when given,
  // synced and closed; on a failure `old` is written back the same way
  // (through the same descriptor, or the file reopened when that is closed)
  // and the failure raised.
  static void writeOver(const PosixFile& file, UniqueFd fd, std::string_view bytes,
                        std::optional<std::uint64_t> length, std::string_view old,
                        std::optional<std::uint64_t> oldLength) {
    try {
      writeAllAt(fd.get(), bytes, 0);
      if (length &&
          retryOnEintr([&] { return ::ftruncate(fd.get(), static_cast<off_t>(*length)); }) != 0) {
        raiseRewrite(errno);
      }
      if (retryOnEintr([&] { return ::fsync(fd.get()); }) != 0) raiseRewrite(errno);
      if (!closed(fd.release())) raiseRewrite(errno);
    } catch (const RunError&) {
      if (!fd) fd = file.reopenForWriting();
      if (fd) {
        try {
          writeAllAt(fd.get(), old, 0);
          if (oldLength) (void)::ftruncate(fd.get(), static_cast<off_t>(*oldLength));
          (void)::fsync(fd.get());
        } catch (const RunError&) {
          // Best effort: the error reported is the first one.
        }
      }
      throw;
    }
  }

  // createAbsent where nameless files cannot be made: the fixed temporary
  // name, written, then linked under the name. Without the lock another run
  // may be creating the same file: its temporary file replaced ours when the
  // name no longer names what was written, and the link is not made.
  static bool createThroughTemporaryName(int dir, const std::string& base,
                                         std::string_view content) {
    TempFile temp(dir, tempNameOf(base));
    if (const int error = temp.create()) raiseRewrite(error);
    if (retryOnEintr([&] { return ::fchmod(temp.fd(), creationMode()); }) != 0) {
      raiseRewrite(errno);
    }
    writeAll(temp.fd(), content);
    temp.syncAndClose();
    if (!temp.isOurs()) return false;
    if (retryOnEintr(
            [&] { return ::linkat(dir, tempNameOf(base).c_str(), dir, base.c_str(), 0); }) != 0) {
      if (errno == EEXIST) return false;
      raiseRewrite(errno);
    }
    syncDirectory(dir);
    return true;  // the temporary name goes with `temp`
  }

  static void fill(int fd, std::string_view content) {
    writeAll(fd, content);
    if (retryOnEintr([&] { return ::fsync(fd); }) != 0) raiseRewrite(errno);
  }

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
