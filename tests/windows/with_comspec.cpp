// with_comspec.exe PROGRAM ARGUMENTS...: the test launcher of the Windows
// black-box runs. A COMSPEC exported from Linux never reaches a program under
// Wine (Wine's own ComSpec wins), so this sets COMSPEC in-process to the value
// of OBLIMARU_TEST_COMSPEC and starts the rest of its own command line, as it
// stands, as the program's whole command line. Exits with the program's exit
// code (100 when the program could not be started).
#include <windows.h>

#include <string>

#include "gen/command_line_windows.h"

int wmain() {
  wchar_t comspec[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"OBLIMARU_TEST_COMSPEC", comspec, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || !SetEnvironmentVariableW(L"COMSPEC", comspec)) return 101;
  // The blank before the program's own name is not part of its command line.
  std::wstring_view tail = oblimaru::commandTail(GetCommandLineW());
  while (!tail.empty() && (tail.front() == L' ' || tail.front() == L'\t')) tail.remove_prefix(1);
  std::wstring commandLine(tail);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 100;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 100;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
