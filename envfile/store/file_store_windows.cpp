// The file store on Windows: the file opened for reading with every sharing
// mode, locked by LockFileEx on a range beyond any real end of file, and
// replaced by ReplaceFileW while the lock is held.
#include "envfile/store/file_store_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "envfile/store/file_store.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "text/utf16_windows.h"

namespace oblimaru {

namespace {

// The lock covers one byte at 2^62, far past any real end of file. Locking
// past the end is allowed; a lock on the content itself would deny every
// other process reading and writing the file for as long as the commands run.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// winerror.h of MinGW-w64 lacks it.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[noreturn]] void raiseRewrite(DWORD error) {
  raiseError(rewriteErrorNumber(faultOfWindowsError(error)));
}
[[noreturn]] void raiseReading(DWORD error) {
  raiseError(readerErrorNumber(faultOfWindowsError(error)));
}

// Closes a handle when it goes.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset() {
    if (*this) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

std::int64_t nanoseconds(std::int64_t hundreds) { return hundreds * 100; }

std::int64_t fileTimeValue(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
}

// The identity of an open file; nullopt when Windows cannot tell it.
std::optional<FileIdentity> identityOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  FileIdentity id;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.modified = nanoseconds(fileTimeValue(info.ftLastWriteTime));
  // The change time also moves with attributes, as st_ctim does on POSIX.
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    id.changed = nanoseconds(basic.ChangeTime.QuadPart);
  }
  return id;
}

std::uint64_t linkCount(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) raiseRewrite(GetLastError());
  return info.nNumberOfLinks;
}

std::wstring directoryOf(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\/:");
  if (cut == std::wstring::npos) return L".";
  if (path[cut] == L':') return path.substr(0, cut + 1);  // "C:name": the drive's current folder
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

// The absolute name of a file: the rewrite's temporary file and ReplaceFileW
// then name the same folder whatever the current one is.
std::wstring fullPath(const std::wstring& name) {
  DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return name;
  full.resize(length);
  return full;
}

void writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) raiseRewrite(GetLastError());
    if (written == 0) raiseRewrite(ERROR_DISK_FULL);
    bytes.remove_prefix(written);
  }
}

class HandleSource : public ByteSource {
 public:
  explicit HandleSource(HANDLE h) : h_(h) {}
  std::size_t read(std::span<char> buffer) override {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!ReadFile(h_, buffer.data(), want, &n, nullptr)) raiseReading(GetLastError());
    return n;
  }

 private:
  HANDLE h_;
};

class WindowsFile : public StoreFile {
 public:
  WindowsFile(std::wstring name, UniqueHandle h, const FileIdentity& id)
      : name_(std::move(name)), h_(std::move(h)), source_(h_.get()), identity_(id) {}

  ByteSource& source() override { return source_; }
  const FileIdentity& identity() const override { return identity_; }

  void rewind() override {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h_.get(), zero, nullptr, FILE_BEGIN)) raiseReading(GetLastError());
    auto id = identityOfHandle(h_.get());
    if (!id) raiseReading(GetLastError());
    identity_ = *id;
  }

  Bytes readRange(std::uint64_t from, std::uint64_t to) override {
    Bytes bytes(to > from ? to - from : 0, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      OVERLAPPED at{};
      const std::uint64_t offset = from + done;
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      if (!ReadFile(h_.get(), bytes.data() + done, want, &n, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        raiseReading(GetLastError());
      }
      if (n == 0) break;  // shorter than it was: the rest is what is there
      done += n;
    }
    bytes.resize(done);
    return bytes;
  }

  const std::wstring& name() const { return name_; }
  HANDLE handle() const { return h_.get(); }

 private:
  std::wstring name_;
  UniqueHandle h_;
  HandleSource source_;
  FileIdentity identity_;
};

// A new file beside the target, created exclusively (CREATE_NEW), removed
// when the object goes unless it was put in place.
class TempFile {
 public:
  explicit TempFile(const std::wstring& directory) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      wchar_t name[64];
      swprintf(name, 64, L"\\.oblimaru-%lu-%u.tmp", GetCurrentProcessId(), counter++);
      std::wstring path = directory + name;
      HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        h_ = UniqueHandle(h);
        path_ = std::move(path);
        return;
      }
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
        raiseRewrite(GetLastError());
      }
    }
    raiseRewrite(ERROR_FILE_EXISTS);
  }
  ~TempFile() {
    h_.reset();
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Writes, flushes to the disk and closes.
  void fill(std::string_view bytes) {
    writeAll(h_.get(), bytes);
    if (!FlushFileBuffers(h_.get())) raiseRewrite(GetLastError());
    if (!CloseHandle(h_.release())) raiseRewrite(GetLastError());
  }
  const std::wstring& path() const { return path_; }
  void placed() { path_.clear(); }

 private:
  std::wstring path_;
  UniqueHandle h_;
};

// The zero-byte "rf….tmp" files in a folder. Wine leaves one beside the file
// after ReplaceFileW (failed, or over a file that is open); those that were
// not there before the call are removed after it.
std::vector<std::wstring> replaceLeftovers(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((directory + L"\\rf*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (found.nFileSizeHigh == 0 && found.nFileSizeLow == 0 &&
        !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      names.emplace_back(found.cFileName);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

void removeNewLeftovers(const std::wstring& directory, const std::vector<std::wstring>& before) {
  for (const std::wstring& name : replaceLeftovers(directory)) {
    if (std::find(before.begin(), before.end(), name) == before.end()) {
      DeleteFileW((directory + L"\\" + name).c_str());
    }
  }
}

// The refusals another program holding the file for a moment gives (an
// editor, an indexer, a virus scanner, a backup tool that opened it without
// delete sharing): a sharing violation, access denied (also a file whose
// deletion is pending), the replaced file that cannot be moved aside.
bool heldByAnother(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// How often and how long a refused step is tried again.
constexpr DWORD kRetryEveryMs = 50;
constexpr ULONGLONG kRetryForMs = 1000;

// The error no Windows call gives: the name no longer names the locked file.
constexpr DWORD kNameChanged = 0xFFFFFFFF;

// Calls `attempt` (0 for done, else its error) until it is done, fails with
// an error other than heldByAnother's, or has been refused for a second.
template <class Attempt>
DWORD withRetries(Attempt attempt) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    const DWORD error = attempt();
    if (error == 0 || !heldByAnother(error) || GetTickCount64() - start >= kRetryForMs) {
      return error;
    }
    Sleep(kRetryEveryMs);
  }
}

// Whether two open files are one (the same volume serial number and file
// index).
bool sameFile(HANDLE one, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!GetFileInformationByHandle(one, &a) || !GetFileInformationByHandle(other, &b)) {
    return false;
  }
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Whether the name `path` names the open file `locked`, whatever other
// programs hold it open for.
bool namesLockedFile(const std::wstring& path, HANDLE locked) {
  UniqueHandle named(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return named && sameFile(named.get(), locked);
}

// `path` with its last component spelled as the directory entry spells it:
// the run upper-cases its words, and ReplaceFileW gives the new file the name
// it is passed, so the user's "daily.env" would become "DAILY.ENV".
std::wstring spelledAsStored(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return path;
  FindClose(search);
  const auto cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return found.cFileName;
  return path.substr(0, cut + 1) + found.cFileName;
}

// A name beside `path` that names nothing, for ReplaceFileW to move the old
// file to: after a failure midway the old file is found there and put back.
std::wstring asideName(const std::wstring& path) {
  for (unsigned n = 0;; ++n) {
    std::wstring aside = path + L".old" + (n == 0 ? std::wstring() : std::to_wstring(n));
    if (GetFileAttributesW(aside.c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() == ERROR_FILE_NOT_FOUND) {
      return aside;
    }
    if (n >= 100) raiseRewrite(ERROR_FILE_EXISTS);
  }
}

// Writes `bytes` from the file's first byte, cuts the file there and flushes
// it with `flush`.
void writeFromStart(HANDLE h, std::string_view bytes, const FlushCall& flush) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) raiseRewrite(GetLastError());
  writeAll(h, bytes);
  if (!SetEndOfFile(h) || !flush(h)) raiseRewrite(GetLastError());
}

// The whole content of an open file, read from its first byte on.
Bytes bytesOf(HANDLE h) {
  Bytes bytes;
  char buffer[65536];
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) raiseRewrite(GetLastError());
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) raiseRewrite(GetLastError());
    if (n == 0) return bytes;
    bytes.append(buffer, n);
  }
}

// ReplaceFileW with the old file moved to `aside`, and Wine's leftovers of
// the call removed.
unsigned long replaceFile(const std::wstring& target, const std::wstring& replacement,
                          const std::wstring& aside) {
  const std::wstring directory = directoryOf(target);
  const std::vector<std::wstring> leftovers = replaceLeftovers(directory);
  // ReplaceFileW, not MoveFileExW: it replaces a file that is open (ours,
  // with the lock), and the new file keeps the old one's attributes,
  // security and creation time. Closing first would let a second run in.
  const bool replaced = ReplaceFileW(target.c_str(), replacement.c_str(), aside.c_str(),
                                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
  const DWORD error = replaced ? 0 : GetLastError();
  removeNewLeftovers(directory, leftovers);
  return error;
}

class WindowsFileStore : public FileStore {
 public:
  OpenAttempt open(const Bytes& name) override {
    if (auto bad = checkWindowsFileName(name)) return failed(*bad, *bad == FileFault::DeviceName);
    const std::wstring wide = fullPath(cp932ToWide(name));
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return failed(faultOfWindowsError(GetLastError()), false);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return failed(FileFault::IsDirectory, true);
    // Not inheritable: a launched command must never keep the file or its lock.
    UniqueHandle h(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) {
        return {OpenStatus::Gone, faultOfWindowsError(error), false, nullptr};
      }
      return failed(faultOfWindowsError(error), true);
    }
    switch (GetFileType(h.get())) {
      case FILE_TYPE_DISK:
        break;
      case FILE_TYPE_CHAR:
        return failed(FileFault::DeviceNode, true);
      default:
        return failed(FileFault::NotRegular, true);
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) &&
        GetLastError() == ERROR_LOCK_VIOLATION) {
      return {OpenStatus::Held, {}, true, nullptr};
    }
    // A file system without locks: the run goes on unlocked, as on POSIX.
    auto id = identityOfHandle(h.get());
    if (!id) return failed(faultOfWindowsError(GetLastError()), true);
    return {OpenStatus::Opened, {}, true, std::make_unique<WindowsFile>(wide, std::move(h), *id)};
  }

  std::optional<FileIdentity> identityOf(const Bytes& name) override {
    if (checkWindowsFileName(name)) return std::nullopt;
    UniqueHandle h(CreateFileW(cp932ToWide(name).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return std::nullopt;
    return identityOfHandle(h.get());
  }

  bool createAbsent(const Bytes& name, std::string_view content) override {
    const std::wstring wide = cp932ToWide(name);
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    TempFile temp(directoryOf(wide));
    temp.fill(content);
    // Without MOVEFILE_REPLACE_EXISTING: a file that appeared meanwhile stays.
    if (!MoveFileExW(temp.path().c_str(), wide.c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
      raiseRewrite(error);
    }
    temp.placed();
    return true;
  }

  std::uint64_t beginWrite(StoreFile& storeFile) override {
    WindowsFile& file = static_cast<WindowsFile&>(storeFile);
    // Asked of the locked file itself, not of whatever the name names now.
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file.handle(), FileBasicInfo, &basic, sizeof basic)) {
      raiseRewrite(GetLastError());
    }
    // Replacing would silently clear the attribute the user set.
    if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) raiseRewrite(ERROR_ACCESS_DENIED);
    UniqueHandle writable(ReOpenFile(file.handle(), GENERIC_WRITE, kShareAll, 0));
    // Another program holding it without write sharing refuses the write in
    // place, not the replacement: that is tried first, and again.
    if (!writable && GetLastError() != ERROR_SHARING_VIOLATION) raiseRewrite(GetLastError());
    // The name no longer names the locked file, or the file has no name left:
    // a change made meanwhile, to be read again.
    const std::uint64_t links = linkCount(file.handle());
    if (links == 0 || !namesLockedFile(spelledAsStored(file.name()), file.handle())) return 0;
    return links;
  }

  Replaced replace(StoreFile& storeFile, const Bytes& name, ReplaceTarget target,
                   std::string_view content) override {
    (void)name;  // the locked file's own name is used, as its folder spells it
    WindowsFile& file = static_cast<WindowsFile&>(storeFile);
    const std::wstring stored = spelledAsStored(file.name());
    if (target == ReplaceTarget::Backup) {
      const std::wstring backup = stored + L".bak";
      TempFile temp(directoryOf(backup));
      temp.fill(content);
      const DWORD error = withRetries([&]() -> DWORD {
        return MoveFileExW(temp.path().c_str(), backup.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? 0
                   : GetLastError();
      });
      if (error != 0) raiseRewrite(error);
      temp.placed();
      return Replaced::Done;
    }
    TempFile temp(directoryOf(stored));
    temp.fill(content);
    const DWORD error = replaceKeepingTheName(stored, temp.path(), file.handle(), replaceFile);
    if (error == 0) {
      temp.placed();
      return Replaced::Done;
    }
    // What another program put at the name meanwhile is never replaced.
    if (error == kNameChanged) return Replaced::Changed;
    if (!heldByAnother(error)) raiseRewrite(error);
    // Still refused after a second (another program keeps the file open
    // without delete sharing, or the folder refuses the rename): nothing was
    // changed; the file is written in place through the locked handle.
    if (!namesLockedFile(stored, file.handle())) return Replaced::Changed;
    return Replaced::NotKept;
  }

  void writeInPlace(StoreFile& storeFile, std::string_view content) override {
    if (!writeThroughLock(static_cast<WindowsFile&>(storeFile), content)) {
      raiseError(rewriteErrorNumber(FileFault::Other));
    }
  }

  bool writeInPlaceFrom(StoreFile& storeFile, const NewContent& content) override {
    const std::optional<Bytes> whole = wholeContent(storeFile, content);
    return whole && writeThroughLock(static_cast<WindowsFile&>(storeFile), *whole);
  }

 private:
  // The locked file itself, opened again for writing, never what the name
  // names by now: false, nothing written, when that cannot be had.
  static bool writeThroughLock(WindowsFile& file, std::string_view content) {
    UniqueHandle h;
    const DWORD error = withRetries([&]() -> DWORD {
      h = UniqueHandle(ReOpenFile(file.handle(), GENERIC_READ | GENERIC_WRITE, kShareAll, 0));
      return h ? 0 : GetLastError();
    });
    if (error != 0) raiseRewrite(error);
    // On Windows the handle opened again is the same file whatever its name
    // is now; Wine opens the name again, so what was opened is compared.
    if (!sameFile(h.get(), file.handle())) return false;
    writeOverKeepingOld(h.get(), content,
                        [](void* handle) { return FlushFileBuffers(handle) != 0; });
    return true;
  }

  static OpenAttempt failed(FileFault fault, bool fileExists) {
    return {OpenStatus::Failed, fault, fileExists, nullptr};
  }
};

}  // namespace

FileFault faultOfWindowsError(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return FileFault::Absent;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return FileFault::MissingDirectory;
    case ERROR_ACCESS_DENIED:
      return FileFault::AccessRefused;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileFault::SharingViolation;
    case ERROR_WRITE_PROTECT:
      return FileFault::ReadOnlyFileSystem;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
      return FileFault::NoSpace;
    case ERROR_TOO_MANY_OPEN_FILES:
      return FileFault::TooManyFiles;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return FileFault::NameTooLong;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return FileFault::BadName;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
      return FileFault::Io;
    case ERROR_NOT_READY:
    case ERROR_INVALID_DRIVE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
      return FileFault::NoDevice;
    default:
      return FileFault::Other;
  }
}

std::optional<FileFault> checkWindowsFileName(std::string_view name) {
  if (name.find_first_of("<>|\"") != std::string_view::npos) return FileFault::BadName;
  // The last component, by bytes: a trail byte may be 5Ch, so a lead byte
  // takes the byte after it.
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (isLeadByte(name[i])) {
      ++i;
    } else if (name[i] == '\\' || name[i] == '/' || name[i] == ':') {
      start = i + 1;
    }
  }
  std::string_view last = name.substr(start);
  // Windows reads "NUL.txt" and "nul " as NUL too: the device is the part
  // before the first dot, trailing blanks ignored.
  last = last.substr(0, last.find('.'));
  while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
  std::string upper;
  for (char c : last) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") {
    return FileFault::DeviceName;
  }
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
      upper[3] >= '1' && upper[3] <= '9') {
    return FileFault::DeviceName;
  }
  return std::nullopt;
}

unsigned long replaceKeepingTheName(const std::wstring& target, const std::wstring& replacement,
                                    void* locked, const ReplaceCall& call) {
  const std::wstring aside = asideName(replacement);
  const DWORD error = withRetries([&]() -> DWORD {
    // Only while the name still names the locked file: what another program
    // put there meanwhile is never replaced.
    if (!namesLockedFile(target, locked)) return kNameChanged;
    return call(target, replacement, aside);
  });
  switch (error) {
    case 0:
      // The old file, open only by this run (the lock) and deleted with it.
      (void)withRetries([&]() -> DWORD { return DeleteFileW(aside.c_str()) ? 0 : GetLastError(); });
      return 0;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: {
      // The old file was moved aside and the new one could not take its
      // name: the old one goes back, so the user's file never stays under
      // another name, and the rewrite fails.
      const DWORD back = withRetries([&]() -> DWORD {
        return MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) ? 0
                                                                                  : GetLastError();
      });
      (void)back;  // were it refused too, the old file is at least whole, beside its name
      raiseError(kErrWriteProtected);
    }
    default:
      // With a name to move the old file aside to, 1176 left both files
      // under their names: nothing changed, as for any other refusal.
      return error;
  }
}

void writeOverKeepingOld(void* h, std::string_view content, const FlushCall& flush) {
  const Bytes old = bytesOf(h);
  try {
    writeFromStart(h, content, flush);
  } catch (const RunError&) {
    // The old bytes back, as far as the file lets them be written, so the
    // file says what the error says: the day not recorded.
    try {
      writeFromStart(h, old, flush);
    } catch (const RunError&) {
      // Best effort: the first failure is the one reported.
    }
    throw;
  }
}

FileStore& platformFileStore() {
  static WindowsFileStore store;
  return store;
}

}  // namespace oblimaru
