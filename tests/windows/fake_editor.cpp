// fake_editor.exe edit FIND REPLACE FILE | handoff FIND REPLACE FILE: the
// scripted editor of oblimaru-edit's runs under Wine. It checks that FILE is
// UTF-8 with a byte order mark and CR LF line ends (else exits 3), then
// "edit" replaces the first FIND in it by REPLACE, saves and exits 0, as an
// editor that is waited for does; "handoff" exits 0 at once with the file
// unchanged and leaves the edit to a second process of its own, which makes
// it 300 ms later and then creates the file that OBLIMARU_TEST_MARK names, as
// an editor handing the file to an instance already running does; "folder"
// leaves a folder in the file's place.
#include <windows.h>

#include <string>

namespace {

bool readWhole(const wchar_t* path, std::string& text) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char block[4096];
  DWORD n = 0;
  while (ReadFile(h, block, sizeof block, &n, nullptr) && n > 0) text.append(block, n);
  CloseHandle(h);
  return true;
}

bool writeWhole(const wchar_t* path, const std::string& text) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  CloseHandle(h);
  return ok;
}

std::string narrow(const wchar_t* wide) {
  std::string out;
  for (; *wide; ++wide) out += static_cast<char>(*wide);
  return out;
}

int replaceIn(const wchar_t* find, const wchar_t* replace, const wchar_t* path) {
  std::string text;
  if (!readWhole(path, text)) return 2;
  if (text.rfind("\xEF\xBB\xBF", 0) != 0) return 3;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return 3;
  }
  const std::string from = narrow(find);
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), narrow(replace));
  return writeWhole(path, text) ? 0 : 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 1;
  const std::wstring mode = argv[1];
  if (mode == L"edit") return replaceIn(argv[2], argv[3], argv[4]);
  if (mode == L"later") {
    Sleep(300);
    const int status = replaceIn(argv[2], argv[3], argv[4]);
    wchar_t mark[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"OBLIMARU_TEST_MARK", mark, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      HANDLE h = CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        const std::string result = std::to_string(status);
        DWORD written = 0;
        WriteFile(h, result.data(), static_cast<DWORD>(result.size()), &written, nullptr);
        CloseHandle(h);
      }
    }
    return status;
  }
  if (mode == L"folder") {
    // Leaves a folder where the file was.
    return DeleteFileW(argv[4]) && CreateDirectoryW(argv[4], nullptr) ? 0 : 6;
  }
  if (mode != L"handoff") return 1;
  std::string text;
  if (!readWhole(argv[4], text) || text.rfind("\xEF\xBB\xBF", 0) != 0) return 3;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = std::wstring(L"\"") + self + L"\" later " + argv[2] + L" " + argv[3] +
                      L" \"" + argv[4] + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &startup, &process)) {
    return 5;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
