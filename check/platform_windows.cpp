// oblimaru-check on Windows: its arguments by the platform's ordinary rule,
// the file read without a lock, the access lists of the file and the folders
// on its path, how the run's command line would read the name, and the
// console.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "check/platform.h"
#include "check/platform_windows.h"
#include "envfile/store/file_fault.h"
#include "envfile/store/file_store_windows.h"
#include "text/utf16_windows.h"

namespace oblimaru::check {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring fromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  std::wstring out(
      static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), static_cast<int>(out.size()));
  return out;
}

std::string toCodePage(std::wstring_view text, UINT codePage) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // UTF-8 and UTF-7 take no flags; every other code page gets "?" for a
  // character it lacks, never a best-fit look-alike.
  const DWORD flags = codePage == CP_UTF8 || codePage == CP_UTF7 ? 0 : WC_NO_BEST_FIT_CHARS;
  std::string out(static_cast<std::size_t>(WideCharToMultiByte(codePage, flags, text.data(), size,
                                                               nullptr, 0, nullptr, nullptr)),
                  '\0');
  WideCharToMultiByte(codePage, flags, text.data(), size, out.data(), static_cast<int>(out.size()),
                      nullptr, nullptr);
  return out;
}

std::string toUtf8(std::wstring_view text) { return toCodePage(text, CP_UTF8); }

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The system's words for an error, as one line.
std::string systemWords(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = n > 0 && text != nullptr ? std::wstring(text, n) : L"";
  if (text != nullptr) LocalFree(text);
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' ||
                            words.back() == L'.' || words.back() == L' ')) {
    words.pop_back();
  }
  return words.empty() ? "error " + std::to_string(error) : toUtf8(words);
}

// `opened`: the name named a file, which then could not be opened.
FileBytes failure(DWORD error, bool opened) {
  FileBytes out;
  const FileFault fault = faultOfWindowsError(error);
  out.openFailure = {fault, opened};
  out.absent = fault == FileFault::Absent;
  out.errorNumber = readerErrorNumber(fault);
  out.reason = systemWords(error);
  return out;
}

struct Group {
  const char* name;
  const char* sid;
};
constexpr Group kGroups[] = {{"Everyone", "S-1-1-0"},
                             {"Authenticated Users", "S-1-5-11"},
                             {"Users", "S-1-5-32-545"},
                             {"Guests", "S-1-5-32-546"}};

bool sidIs(PSID sid, const char* text) {
  PSID wanted = nullptr;
  if (!ConvertStringSidToSidA(text, &wanted)) return false;
  const bool same = EqualSid(sid, wanted) != 0;
  LocalFree(wanted);
  return same;
}

// The access list of a file or folder, or nothing when it cannot be read
// (then nothing is said of it).
struct Dacl {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL acl = nullptr;
  bool read = false;
  explicit Dacl(const std::wstring& path) {
    read = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, &acl, nullptr, &descriptor) == ERROR_SUCCESS;
  }
  ~Dacl() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
  Dacl(const Dacl&) = delete;
  Dacl& operator=(const Dacl&) = delete;
};

// The folder that holds `path` (a full path), or "" at the root.
std::wstring parentOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L"";
  std::wstring parent = path.substr(0, slash);
  if (parent.size() == 2 && parent[1] == L':') parent += L'\\';  // "C:" is the drive's cwd
  return parent == path ? L"" : parent;
}

std::string icaclsRemove(const std::wstring& path, const GroupAccess& group) {
  // Inherited entries cannot be removed: /inheritance:d makes them the
  // object's own first.
  return "icacls \"" + toUtf8(path) + "\" /inheritance:d /remove:g *" + group.sid;
}

ACCESS_MASK rightsOf(const std::vector<GroupAccess>& groups, const std::string& name) {
  for (const GroupAccess& g : groups) {
    if (g.name == name) return g.rights;
  }
  return 0;
}

}  // namespace

std::vector<GroupAccess> groupAccess(const ACL* acl) {
  std::vector<GroupAccess> out;
  for (const Group& g : kGroups) out.push_back({g.name, g.sid, 0});
  if (acl == nullptr) {
    out[0].rights = FILE_ALL_ACCESS;  // no list at all: everyone may do anything
    return out;
  }
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  std::vector<ACCESS_MASK> denied(out.size(), 0);
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(acl), i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    const bool allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (!allow && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // Both kinds share the layout: the header, the mask, the SID.
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ACCESS_MASK mask = entry->Mask;
    MapGenericMask(&mask, &mapping);
    PSID sid = &entry->SidStart;
    for (std::size_t g = 0; g < out.size(); ++g) {
      if (!sidIs(sid, kGroups[g].sid)) continue;
      if (allow) {
        out[g].rights |= mask & ~denied[g];
      } else if (g == 0) {
        for (ACCESS_MASK& d : denied) d |= mask;  // every group is in Everyone
      } else {
        denied[g] |= mask;
      }
    }
  }
  return out;
}

std::vector<std::string> commandArguments(int, char**) {
  // The platform's ordinary rule for a program's arguments (the C runtime's
  // rule of quotes and backslashes), in UTF-16 and not through the ANSI code
  // page: a name with characters that page lacks still arrives whole.
  std::vector<std::string> args;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(toUtf8(words[i]));
  LocalFree(words);
  return args;
}

FileBytes readWholeFile(const std::string& name) {
  FileBytes out;
  const std::wstring wide = fromUtf8(name);
  // The run's name checks, on the name as the run has it: code page 932.
  const Bytes asRun = wideToCp932(wide);
  std::optional<FileFault> bad = checkFileName(asRun);
  if (!bad) bad = checkWindowsFileName(asRun);
  if (bad) {
    out.openFailure = {*bad, *bad == FileFault::DeviceName};
    out.errorNumber = readerErrorNumber(*bad);
    out.reason = *bad == FileFault::BadName
                     ? "the name holds a control character, a wildcard or one of < > | \""
                     : "the name is a device name";
    return out;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure(GetLastError(), false);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    out.openFailure = {FileFault::IsDirectory, true};
    out.errorNumber = readerErrorNumber(FileFault::IsDirectory);
    out.reason = "it is a folder";
    return out;
  }
  // Read only, shared with every other opener, never locked: a lock, even a
  // probe, would make a run that starts at this instant end quietly.
  UniqueHandle h(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    h.release();
    return failure(GetLastError(), true);
  }
  if (GetFileType(h.get()) != FILE_TYPE_DISK) {
    const bool device = GetFileType(h.get()) == FILE_TYPE_CHAR;
    out.openFailure = {device ? FileFault::DeviceNode : FileFault::NotRegular, true};
    out.errorNumber = readerErrorNumber(out.openFailure->fault);
    out.reason = "it is not a regular file";
    return out;
  }
  Bytes bytes;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      FileBytes readFailure = failure(GetLastError(), true);
      readFailure.openFailure.reset();  // opened: the reading failed
      return readFailure;
    }
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  out.bytes = std::move(bytes);
  return out;
}

FileFacts factsOf(const std::string& name) {
  FileFacts facts;
  const std::wstring wide = fromUtf8(name);
  facts.nameAsRead = nameAsCommandLineReads(wideToCp932(wide));

  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
  if (full.empty()) return facts;

  // The file and each folder up to the root, with what the groups may do there.
  struct Place {
    std::wstring path;
    bool known = false;
    std::vector<GroupAccess> groups;
  };
  std::vector<Place> places;
  for (std::wstring p = full; !p.empty(); p = parentOf(p)) {
    const Dacl dacl(p);
    places.push_back(
        {p, dacl.read, dacl.read ? groupAccess(dacl.acl) : std::vector<GroupAccess>{}});
  }
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (!places[i].known) continue;
    const bool isFile = i == 0;
    const Place* parent = i + 1 < places.size() && places[i + 1].known ? &places[i + 1] : nullptr;
    for (const GroupAccess& g : places[i].groups) {
      // Who may delete or rename an entry and make a new one in its folder
      // may put another in its place.
      const ACCESS_MASK add = isFile ? FILE_ADD_FILE : FILE_ADD_SUBDIRECTORY;
      const bool replace =
          (g.rights & DELETE) && parent && (rightsOf(parent->groups, g.name) & add);
      if ((g.rights & (isFile ? kFileWriteRights : kFolderWriteRights)) || replace) {
        facts.writable.push_back(
            {toUtf8(places[i].path), g.name, g.name, icaclsRemove(places[i].path, g)});
      }
    }
  }
  if (places.front().known) {
    for (const GroupAccess& g : places.front().groups) {
      if (g.rights & FILE_READ_DATA) {
        facts.readableBy = g.name;
        facts.readableByJa = g.name;
        facts.readableFix = icaclsRemove(places.front().path, g);
        break;
      }
    }
  }
  // A run's lock is a byte range: the only way to see it is to try to take
  // it, which would make a run starting now end quietly. Nothing is said.
  return facts;
}

Conversion cp932ToUtf8(std::string_view text) {
  auto convert = [](std::string_view part) -> std::optional<std::wstring> {
    if (part.empty()) return std::wstring();
    const int size = static_cast<int>(part.size());
    const int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, part.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, part.data(), size, wide.data(), n);
    return wide;
  };
  // The whole run at once; where a character fails, the prefix before it,
  // found a character at a time.
  std::size_t converted = text.size();
  if (!convert(text)) {
    converted = 0;
    while (converted < text.size()) {
      const std::size_t width = isLeadByte(text[converted]) && converted + 1 < text.size() ? 2 : 1;
      if (!convert(text.substr(converted, width))) break;
      converted += width;
    }
  }
  const auto wide = convert(text.substr(0, converted));
  return {wide ? toUtf8(*wide) : std::string(), converted};
}

namespace {

HANDLE consoleOf(DWORD which, DWORD* mode) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, mode) ? h : nullptr;
}

// The console's output mode as it was before colour was turned on, put back
// at exit.
struct ConsoleMode {
  HANDLE console = nullptr;
  DWORD mode = 0;
  ~ConsoleMode() {
    if (console != nullptr) SetConsoleMode(console, mode);
  }
};
ConsoleMode savedMode;

void writeTo(DWORD which, std::string_view utf8) {
  const std::wstring wide = fromUtf8(utf8);
  DWORD mode = 0;
  if (HANDLE console = consoleOf(which, &mode)) {
    // The console takes UTF-16 whatever its code page.
    DWORD written = 0;
    WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // Redirected (a file, a pipe): UTF-8 whatever the code pages, so that
  // every character arrives and the JSON is always UTF-8.
  const std::string_view bytes = utf8;
  HANDLE h = GetStdHandle(which);
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) ||
        n == 0) {
      return;
    }
    done += n;
  }
}

}  // namespace

Terminal openTerminal() {
  Terminal t;
  t.japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
  const char* noColour = std::getenv("NO_COLOR");
  DWORD mode = 0;
  HANDLE console = consoleOf(STD_OUTPUT_HANDLE, &mode);
  if (console != nullptr && (noColour == nullptr || *noColour == '\0')) {
    // Colour by escape sequences, where the console reads them.
    t.colour = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
               SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    if (t.colour && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
      savedMode.console = console;
      savedMode.mode = mode;
    }
  }
  return t;
}

void writeOut(std::string_view utf8) { writeTo(STD_OUTPUT_HANDLE, utf8); }
void writeErr(std::string_view utf8) { writeTo(STD_ERROR_HANDLE, utf8); }

}  // namespace oblimaru::check
