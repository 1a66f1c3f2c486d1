// The Windows start of the interpreter: its command line, the error table,
// the interpreter lookup, and real starts of cmd.exe.
#include "launch/spawn_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace oblimaru {
namespace {

// Each expected value is the whole line, so a stray blank, an added quote or a trailing " /C "
// fails the test.
TEST(InterpreterCommandLine, QuotesTheInterpreterAndPassesTheCommandAsWritten) {
  EXPECT_EQ(interpreterCommandLine(L"C:\\x\\cmd.exe", L"echo \"a b\" & dir"),
            L"\"C:\\x\\cmd.exe\" /C echo \"a b\" & dir");
  EXPECT_EQ(interpreterCommandLine(L"C:\\x\\cmd.exe", L"\"quoted start\" x"),
            L"\"C:\\x\\cmd.exe\" /C \"quoted start\" x")
      << "no quoting added: cmd.exe's own rule applies";
  // nullopt, not an empty view: the function asks only whether a command is present, so a present
  // but empty one would still append " /C ".
  EXPECT_EQ(interpreterCommandLine(L"C:\\x\\cmd.exe", std::nullopt), L"\"C:\\x\\cmd.exe\"")
      << "an empty command starts it interactively, with no argument";
}

TEST(CommandToWide, ABadLeadByteIsUFFFDAloneAndTheNextByteItself) {
  struct Case {
    const char* bytes;
    const wchar_t* wide;
  };
  // In the first row 81h is a lead byte, but "&" (26h) lies below 40h, so the loop writes U+FFFD,
  // steps one byte and converts "&" on its own. 7Fh falls in the gap between the two second-byte
  // ranges, while 5Ch lies inside the first, so it belongs to its character and is no backslash.
  // B1h is a character by itself and leaves the "|" after it alone.
  const Case cases[] = {
      {"ECHO \x81&whoami", L"ECHO \uFFFD&whoami"},
      {"ECHO \x81\"a b\"", L"ECHO \uFFFD\"a b\""},
      {"ECHO \x9F 1", L"ECHO \uFFFD 1"},
      {"ECHO a\xFC", L"ECHO a\uFFFD"},
      {"\x93\xFA\x26", L"\u65E5&"},
      {"\x83\x5C\x95\x5C", L"\u30BD\u8868"},
      {"\x81\x7F", L"\uFFFD\x7F"},
      {"\x81\x40x", L"\u3000x"},
      {"\xB1|", L"\uFF71|"},
  };
  for (const Case& c : cases) EXPECT_EQ(commandToWide(c.bytes), c.wide) << c.bytes;
}

TEST(StartOutcomeOfError, MapsCreateProcessFailuresRowByRow) {
  struct Row {
    unsigned long error;
    StartOutcome outcome;
    const char* what;
  };
  // Only the first two codes have a case of their own in the switch; the other rows all reach its
  // default, the last standing for codes it does not mention.
  const Row rows[] = {
      {ERROR_NOT_ENOUGH_MEMORY, StartOutcome::NoMemory, "not enough memory (8)"},
      {ERROR_OUTOFMEMORY, StartOutcome::NoMemory, "out of memory (14)"},
      {ERROR_FILE_NOT_FOUND, StartOutcome::CannotStart, "missing file (2)"},
      {ERROR_PATH_NOT_FOUND, StartOutcome::CannotStart, "missing folder (3)"},
      {ERROR_ACCESS_DENIED, StartOutcome::CannotStart, "a directory or no access (5)"},
      {ERROR_INVALID_HANDLE, StartOutcome::CannotStart, "a directory, as Wine reports it (6)"},
      {ERROR_BAD_EXE_FORMAT, StartOutcome::CannotStart, "not a program (193)"},
      {ERROR_GEN_FAILURE, StartOutcome::CannotStart, "any other failure"},
  };
  for (const Row& row : rows) EXPECT_EQ(startOutcomeOfError(row.error), row.outcome) << row.what;
}

// Sets an environment variable for one test and puts the old value back.
class EnvironmentValue {
 public:
  EnvironmentValue(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t old[32768];
    DWORD length = GetEnvironmentVariableW(name, old, 32768);
    // A length of 0 may also mean a variable that exists but is empty; the error code tells the
    // two apart, so that old_ stays unset only for a missing one.
    if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring(old, length);
    SetEnvironmentVariableW(name, value);
  }
  // A null value deletes the variable, which restores the state of one that was not set before.
  ~EnvironmentValue() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals passed here
  // do.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(ComspecValue, IsTheVariableInAnyCase) {
  {
    EnvironmentValue comspec(L"COMSPEC", nullptr);
    EXPECT_FALSE(comspecValue().has_value()) << "no variable: none";
  }
  {
    // The block above has ended, so its guard has already put the old value back before this one
    // saves it.
    EnvironmentValue comspec(L"comSpec", L"C:\\tools\\\u30BD.exe");
    EXPECT_EQ(comspecValue(), Bytes("C:\\tools\\\x83\x5C.exe")) << "in code page 932";
  }
}

TEST(DefaultInterpreter, IsCmdInTheSystemDirectoryByItsAbsolutePath) {
  wchar_t directory[MAX_PATH];
  UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::string expected;
  // Cutting each wide character to one byte matches the code page 932 path only while the
  // directory's name is ASCII.
  for (UINT i = 0; i < length; ++i) expected += static_cast<char>(directory[i]);
  EXPECT_EQ(defaultInterpreter(), expected + "\\cmd.exe");
}

TEST(StartInterpreter, RunsCmdAndReportsWhatCannotStart) {
  const Bytes cmd(defaultInterpreter());
  const StartResult ended = startInterpreter(cmd, std::string_view("exit 3"));
  EXPECT_EQ(ended.outcome, StartOutcome::Ended);
  EXPECT_EQ(ended.end, (CommandEnd{CommandEnd::How::Exited, 3})) << "its exit status, for the log";
  EXPECT_EQ(startInterpreter("C:\\no such folder\\cmd.exe", std::string_view("x")).outcome,
            StartOutcome::CannotStart);
  // An empty path is turned away before CreateProcessW is called, so no error code is involved.
  EXPECT_EQ(startInterpreter("", std::string_view("x")).outcome, StartOutcome::CannotStart);
  wchar_t windows[MAX_PATH];
  UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::string directory;
  for (UINT i = 0; i < length; ++i) directory += static_cast<char>(windows[i]);
  EXPECT_EQ(startInterpreter(directory, std::string_view("x")).outcome, StartOutcome::CannotStart)
      << "a directory";
}

}  // namespace
}  // namespace oblimaru
