// oblimaru-edit on Windows: the text in a private temporary file in UTF-8 with
// a byte order mark and CR LF (what Notepad and every Windows editor open as
// Unicode), the user's editor started and waited for, the console in UTF-16.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "check/platform.h"
#include "edit/platform.h"
#include "text/utf16_windows.h"

namespace oblimaru {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// An editor that ends within this time without changing the text has most
// likely handed the file to an instance already running (Notepad++ without
// -multiInst, VS Code without --wait, the tabbed Notepad).
constexpr ULONGLONG kHandedOnMs = 2000;

std::wstring wideOfUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string utf8OfWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(length, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

std::wstring environmentValue(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

std::string systemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  return utf8OfWide(message) + " (" + std::to_string(error) + ")";
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// UTF-8 text to a standard handle: through WriteConsoleW on a console,
// as UTF-8 bytes when redirected.
void writeText(DWORD which, std::string_view utf8) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  if (isConsole(h)) {
    const std::wstring wide = wideOfUtf8(utf8);
    DWORD written = 0;
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!utf8.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, utf8.data(), static_cast<DWORD>(std::min<std::size_t>(utf8.size(), 1u << 20)),
                   &written, nullptr) ||
        written == 0) {
      return;
    }
    utf8.remove_prefix(written);
  }
}

// LF to CR LF, for the editors; and back, after them.
std::string withCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string withLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~UniqueHandle() {
    if (*this) CloseHandle(h_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The temporary file that holds the text while the editor has it, in the
// user's own temporary folder (private to the user by its access list),
// created new (never an existing file or link), removed when the object
// goes.
class TempText {
 public:
  bool create(const std::string& fileName, const std::string& content, EditUser& user,
              const EditMessages& say) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
      user.say(say(EditText::CannotMakeTemporary, {"%TEMP%", systemMessage(GetLastError())}));
      return false;
    }
    std::wstring base = cp932ToWide(fileName.substr(fileName.find_last_of("\\/:") + 1));
    if (base.size() > 64) base.resize(64);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::wstring path = std::wstring(folder, length) + L"oblimaru-edit-" +
                                std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(counter++) + L"-" + base + L".txt";
      UniqueHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h) {
        if (GetLastError() == ERROR_FILE_EXISTS) continue;
        user.say(say(EditText::CannotMakeTemporary,
                     {utf8OfWide(std::wstring(folder, length)), systemMessage(GetLastError())}));
        return false;
      }
      path_ = path;
      std::string_view bytes = content;
      while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(h.get(), bytes.data(),
                       static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30)), &written,
                       nullptr) ||
            written == 0) {
          user.say(say(EditText::CannotWriteTemporary,
                       {utf8OfWide(path_), systemMessage(GetLastError())}));
          return false;
        }
        bytes.remove_prefix(written);
      }
      return true;
    }
    user.say(say(EditText::CannotMakeTemporary,
                 {utf8OfWide(std::wstring(folder, length)), systemMessage(ERROR_FILE_EXISTS)}));
    return false;
  }

  const std::wstring& path() const { return path_; }

  ~TempText() {
    // An empty folder the editor left in the file's place goes too.
    if (!path_.empty() && !DeleteFileW(path_.c_str())) RemoveDirectoryW(path_.c_str());
  }

 private:
  std::wstring path_;
};

// The saved text, read without following a link the editor (or anything
// with the user's rights) left at the temporary name: a disk file only, no
// larger than `cap`.
std::optional<std::string> readSaved(const std::wstring& path, std::uint64_t cap, EditUser& user,
                                     const EditMessages& say) {
  const std::string shown = utf8OfWide(path);
  UniqueHandle h(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    user.say(say(EditText::EditorLeftNothing, {shown}));
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    user.say(say(EditText::EditorLeftNotAFile,
                 {shown, say(folder ? EditText::KindDirectory : EditText::KindOther)}));
    return std::nullopt;
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > cap) {
    user.say(say(EditText::EditorLeftTooMuch, {shown, std::to_string(cap)}));
    return std::nullopt;
  }
  std::string text;
  char block[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), block, sizeof block, &n, nullptr)) {
      user.say(say(EditText::CannotReadSaved, {shown, systemMessage(GetLastError())}));
      return std::nullopt;
    }
    if (n == 0) return text;
    if (text.size() + n > cap) {
      user.say(say(EditText::EditorLeftTooMuch, {shown, std::to_string(cap)}));
      return std::nullopt;
    }
    text.append(block, n);
  }
}

BOOL WINAPI ignoreControl(DWORD type) { return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT; }

// While it lives, Ctrl-C and Ctrl-Break do not end this process. A handler,
// not SetConsoleCtrlHandler(nullptr, TRUE), which the editor would inherit.
class IgnoredInterrupts {
 public:
  IgnoredInterrupts() { SetConsoleCtrlHandler(ignoreControl, TRUE); }
  ~IgnoredInterrupts() { SetConsoleCtrlHandler(ignoreControl, FALSE); }
  IgnoredInterrupts(const IgnoredInterrupts&) = delete;
  IgnoredInterrupts& operator=(const IgnoredInterrupts&) = delete;
};

class SystemEditor : public TextEditor {
 public:
  SystemEditor(std::string fileName, const EditMessages& messages)
      : fileName_(std::move(fileName)), say_(messages) {}

  std::optional<std::string> edit(const std::string& text, EditUser& user) override {
    const std::string written = std::string(kByteOrderMark) + withCrLf(text);
    TempText temp;
    if (!temp.create(fileName_, written, user, say_)) return std::nullopt;
    std::wstring editor = environmentValue(L"VISUAL");
    if (editor.empty()) editor = environmentValue(L"EDITOR");
    if (editor.empty()) editor = L"notepad.exe";
    // The value is a command line of its own ("code --wait"); the file's
    // name is its last argument.
    std::wstring line = editor + L" \"" + temp.path() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const ULONGLONG started = GetTickCount64();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      user.say(
          say_(EditText::CannotStart, {utf8OfWide(editor) + ": " + systemMessage(GetLastError())}));
      return std::nullopt;
    }
    CloseHandle(process.hThread);
    {
      // Ctrl-C in the console is the editor's; this process waits on.
      IgnoredInterrupts ignored;
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    const bool quick = GetTickCount64() - started < kHandedOnMs;
    if (code != 0) {
      user.say(say_(EditText::EditorFailed, {utf8OfWide(editor), std::to_string(code)}));
      return std::nullopt;
    }
    // The larger of 256 MiB and four times the text written out.
    const std::uint64_t cap = std::max<std::uint64_t>(256u << 20, 4 * written.size());
    auto saved = readSaved(temp.path(), cap, user, say_);
    if (saved && quick && *saved == written) {
      // Most likely handed to an editor already running, which has the file
      // open still: wait for the user, never take the text as it was.
      if (!user.canAsk()) {
        user.say(say_.japanese()
                     ? "oblimaru-edit: エディタ（" + utf8OfWide(editor) +
                           "）はテキストを変えずにすぐ終わりました。待つためのコンソールがないので"
                           "何も書きません"
                     : "oblimaru-edit: the editor (" + utf8OfWide(editor) +
                           ") ended at once with the text unchanged, and there is no console to "
                           "wait on: nothing is written");
        return std::nullopt;
      }
      const char* question = say_.japanese()
                                 ? "ファイルを保存して閉じたら Enter を押してください"
                                 : "Press Enter when you have saved and closed the file";
      if (user.ask(question, "\n", '\n') == 0) {
        return std::nullopt;
      }
      saved = readSaved(temp.path(), cap, user, say_);
    }
    if (!saved) return std::nullopt;
    std::string_view back = *saved;
    if (back.starts_with(kByteOrderMark)) back.remove_prefix(kByteOrderMark.size());
    return withLf(back);
  }

 private:
  std::string fileName_;
  EditMessages say_;
};

class ConsoleUser : public EditUser {
 public:
  void say(std::string_view text) override {
    std::string line(text);
    line += "\r\n";
    writeText(STD_ERROR_HANDLE, line);
  }

  bool canAsk() override {
    return isConsole(GetStdHandle(STD_INPUT_HANDLE)) && isConsole(GetStdHandle(STD_ERROR_HANDLE));
  }

  char ask(std::string_view question, std::string_view letters, char byDefault) override {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
      writeText(STD_ERROR_HANDLE, question);
      std::wstring line;
      for (;;) {
        wchar_t buffer[256];
        DWORD n = 0;
        if (!ReadConsoleW(input, buffer, 256, &n, nullptr) || n == 0) {
          say("");
          return 0;
        }
        line.append(buffer, n);
        if (line.find(L'\n') != std::wstring::npos) break;
      }
      const std::string answer = utf8OfWide(line);
      const std::size_t first = answer.find_first_not_of(" \t\r\n");
      if (first == std::string::npos) {
        if (byDefault != 0 && letters.find(byDefault) != std::string_view::npos) return byDefault;
        continue;
      }
      char c = answer[first];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (letters.find(c) != std::string_view::npos) return c;
    }
  }
};

std::atomic<bool> gInterrupted{false};

BOOL WINAPI onControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  gInterrupted = true;
  return TRUE;
}

// While it lives, Ctrl-C ends the wait instead of the process.
class InterruptiblePause : public LockPause {
 public:
  InterruptiblePause() {
    gInterrupted = false;
    SetConsoleCtrlHandler(onControl, TRUE);
  }
  ~InterruptiblePause() override { SetConsoleCtrlHandler(onControl, FALSE); }
  InterruptiblePause(const InterruptiblePause&) = delete;
  InterruptiblePause& operator=(const InterruptiblePause&) = delete;

  bool pause() override {
    for (int i = 0; i < 10 && !gInterrupted; ++i) Sleep(20);
    return !gInterrupted;
  }
};

}  // namespace

std::unique_ptr<TextEditor> systemEditor(const std::string& fileName,
                                         const EditMessages& messages) {
  return std::make_unique<SystemEditor>(fileName, messages);
}

bool japaneseMessages() { return check::openTerminal().japanese; }

std::unique_ptr<EditUser> terminalUser() { return std::make_unique<ConsoleUser>(); }

StoreTargetPlatform storeTargetPlatform() {
  StoreTargetPlatform platform;
  platform.readUnlocked = [](const Bytes& name) {
    // The checker's reading takes UTF-8 names; the edit's are code page 932.
    check::FileBytes read = check::readWholeFile(utf8OfWide(cp932ToWide(name)));
    UnlockedRead out;
    out.bytes = std::move(read.bytes);
    out.absent = read.absent;
    out.failure = read.reason + " (error " + std::to_string(read.errorNumber) + ")";
    return out;
  };
  // The new file takes its folder's access list, as every file made there.
  platform.createPrivate = [](FileStore& store, const Bytes& name, std::string_view content) {
    return store.createAbsent(name, content);
  };
  platform.makePause = [] { return std::make_unique<InterruptiblePause>(); };
  return platform;
}

std::string editorCharset() { return "UTF-8"; }

// The editor's text is UTF-8 here, and so is what goes to the console (as
// UTF-16) and to a redirected stream.
std::string utf8ToEditorCharset(std::string_view utf8) { return std::string(utf8); }

void writeOut(std::string_view text) { writeText(STD_OUTPUT_HANDLE, text); }

}  // namespace oblimaru
