// The file store on Windows: the file opened for reading with every sharing
// mode, locked by LockFileEx on a range beyond any real end of file, and
// replaced by ReplaceFileW while the lock is held.
#include "envfile/file_store_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "envfile/file_store.h"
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
    const DWORD attributes = GetFileAttributesW(file.name().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) raiseRewrite(GetLastError());
    // Replacing would silently clear the attribute the user set.
    if (attributes & FILE_ATTRIBUTE_READONLY) raiseRewrite(ERROR_ACCESS_DENIED);
    UniqueHandle writable(CreateFileW(file.name().c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writable) raiseRewrite(GetLastError());
    return linkCount(file.handle());
  }

  Replaced replace(StoreFile& storeFile, const Bytes& name, ReplaceTarget target,
                   std::string_view content) override {
    WindowsFile& file = static_cast<WindowsFile&>(storeFile);
    if (target == ReplaceTarget::Backup) {
      const std::wstring backup = cp932ToWide(name) + L".bak";
      TempFile temp(directoryOf(backup));
      temp.fill(content);
      if (!MoveFileExW(temp.path().c_str(), backup.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        raiseRewrite(GetLastError());
      }
      temp.placed();
      return Replaced::Done;
    }
    const std::wstring directory = directoryOf(file.name());
    TempFile temp(directory);
    temp.fill(content);
    const std::vector<std::wstring> leftovers = replaceLeftovers(directory);
    // ReplaceFileW, not MoveFileExW: it replaces a file that is open (ours,
    // with the lock), and the new file keeps the old one's attributes,
    // security and creation time. Closing first would let a second run in.
    const bool replaced = ReplaceFileW(file.name().c_str(), temp.path().c_str(), nullptr,
                                       REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    const DWORD error = GetLastError();
    removeNewLeftovers(directory, leftovers);
    if (replaced) {
      temp.placed();
      return Replaced::Done;
    }
    switch (error) {
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        // The old file is gone from its name and the new one is still the
        // temporary file: put it in place.
        if (!MoveFileExW(temp.path().c_str(), file.name().c_str(), MOVEFILE_WRITE_THROUGH)) {
          raiseRewrite(GetLastError());
        }
        temp.placed();
        return Replaced::Done;
      case ERROR_ACCESS_DENIED:
      case ERROR_UNABLE_TO_REMOVE_REPLACED:
        // The file may be written but not replaced (its folder refuses it):
        // nothing was changed; the file is written in place.
        return Replaced::NotKept;
      default:
        raiseRewrite(error);
    }
  }

  void writeInPlace(StoreFile& storeFile, std::string_view content) override {
    WindowsFile& file = static_cast<WindowsFile&>(storeFile);
    UniqueHandle h(CreateFileW(file.name().c_str(), GENERIC_WRITE, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) raiseRewrite(GetLastError());
    writeAll(h.get(), content);
    if (!SetEndOfFile(h.get()) || !FlushFileBuffers(h.get())) raiseRewrite(GetLastError());
    if (!CloseHandle(h.release())) raiseRewrite(GetLastError());
  }

 private:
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
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileFault::AccessRefused;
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

FileStore& platformFileStore() {
  static WindowsFileStore store;
  return store;
}

}  // namespace oblimaru
