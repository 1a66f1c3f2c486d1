// record_call.exe: the recording interpreter of the Windows black-box runs.
// Appends its command line after its own name (UTF-8, one call per line) to
// the file named by OBLIMARU_TEST_LOG and exits 0: no entry of a test file
// ever reaches cmd.exe. A call whose command ends in "WAIT-FOR PATH" then
// waits (at most a minute) until PATH exists: a run held inside its command,
// with its lock, for the tests of a second run.
#include <windows.h>

#include <string>

#include "gen/command_line_windows.h"

int wmain() {
  std::wstring_view tail = oblimaru::commandTail(GetCommandLineW());
  wchar_t logName[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"OBLIMARU_TEST_LOG", logName, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  HANDLE log = CreateFileW(logName, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 3;
  std::string line(
      static_cast<std::size_t>(WideCharToMultiByte(
          CP_UTF8, 0, tail.data(), static_cast<int>(tail.size()), nullptr, 0, nullptr, nullptr)),
      '\0');
  WideCharToMultiByte(CP_UTF8, 0, tail.data(), static_cast<int>(tail.size()), line.data(),
                      static_cast<int>(line.size()), nullptr, nullptr);
  line += '\n';
  DWORD written = 0;
  BOOL ok = WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(log);
  const std::wstring_view marker = L"WAIT-FOR ";
  if (auto at = tail.rfind(marker); at != std::wstring_view::npos) {
    const std::wstring path(tail.substr(at + marker.size()));
    for (int i = 0; i < 600 && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
      Sleep(100);
    }
  }
  return ok ? 0 : 4;
}
