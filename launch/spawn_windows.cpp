// Starting the command interpreter on Windows: "/C" and the command, in
// UTF-16, through CreateProcessW, then WaitForSingleObject.
#include "launch/spawn_windows.h"

#include <windows.h>

#include <new>
#include <string>

#include "text/bytes.h"
#include "text/utf16_windows.h"

namespace oblimaru {

StartOutcome startOutcomeOfError(unsigned long error) {
  switch (error) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return StartOutcome::NoMemory;
    default:
      // A missing file (2) or folder (3), a directory (5 or 6), not a
      // program (193), an empty name...
      return StartOutcome::CannotStart;
  }
}

std::wstring commandToWide(std::string_view command) {
  std::wstring wide;
  wide.reserve(command.size());
  for (std::size_t i = 0; i < command.size();) {
    // A lead byte takes the next byte only when that is a second byte;
    // Windows' converter would take any byte, and an "&", a quote or a blank
    // after a bad lead byte would vanish into one character with it.
    std::size_t length = 1;
    if (isLeadByte(command[i])) {
      const auto next = i + 1 < command.size() ? static_cast<unsigned char>(command[i + 1]) : 0u;
      const bool second = (next >= 0x40 && next <= 0x7E) || (next >= 0x80 && next <= 0xFC);
      if (!second) {
        // Never "?": cmd.exe would take it as a wildcard.
        wide += L'\uFFFD';
        ++i;
        continue;
      }
      length = 2;
    }
    wide += cp932ToWide(command.substr(i, length));
    i += length;
  }
  return wide;
}

std::wstring interpreterCommandLine(std::wstring_view interpreter,
                                    std::optional<std::wstring_view> command) {
  std::wstring line = L"\"";
  line += interpreter;
  line += L"\"";
  if (command) {
    line += L" /C ";
    line += *command;
  }
  return line;
}

std::optional<Bytes> comspecValue() {
  // Windows' variable names ignore case (Wine itself sets "ComSpec").
  DWORD size = GetEnvironmentVariableW(L"COMSPEC", nullptr, 0);
  if (size == 0) {
    // Zero is also the size of an empty value: an empty path that cannot start.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return Bytes();
  }
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(L"COMSPEC", value.data(), size);
  if (length >= size) return std::nullopt;  // changed meanwhile; none is no worse than half
  value.resize(length);
  return wideToCp932(value);
}

std::string_view defaultInterpreter() {
  // By its absolute path: a bare cmd.exe would be looked for in the current
  // directory first.
  static const Bytes path = [] {
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    std::wstring system = length > 0 && length < MAX_PATH ? std::wstring(directory, length)
                                                          : L"C:\\Windows\\System32";
    return wideToCp932(system + L"\\cmd.exe");
  }();
  return path;
}

StartResult startInterpreter(const Bytes& interpreter,
                             std::optional<std::string_view> command) noexcept {
  try {
    if (interpreter.empty()) return {StartOutcome::CannotStart, {}};
    const std::wstring application = cp932ToWide(interpreter);
    std::optional<std::wstring> wideCommand;
    if (command) wideCommand = commandToWide(*command);
    std::wstring line = interpreterCommandLine(application, wideCommand);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Handles are inherited (the interpreter shares the console and the
    // redirected streams); the environment file's handles are not inheritable.
    // The console's control handler stays installed meanwhile, so Ctrl-C ends
    // the command, not the run.
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
      return {startOutcomeOfError(GetLastError()), {}};
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    // Windows has no signals: a command ended by Ctrl-C or killed has an
    // exit code too (0xC000013A, 1...).
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return {StartOutcome::Ended, {CommandEnd::How::Exited, static_cast<int>(code)}};
  } catch (const std::bad_alloc&) {
    return {StartOutcome::NoMemory, {}};
  }
}

}  // namespace oblimaru
