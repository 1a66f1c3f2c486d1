// oblimaru-edit FILE on Windows: the arguments from the command line in
// UTF-16 (the platform's ordinary rule of quotes and backslashes), the file's
// name in code page 932 as the run's store takes it.
#include <windows.h>

#include <string>
#include <vector>

#include "edit/cli.h"
#include "text/utf16_windows.h"

int wmain() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words != nullptr) {
    for (int i = 1; i < count; ++i) args.push_back(oblimaru::wideToCp932(words[i]));
    LocalFree(words);
  }
  return oblimaru::runEditProgram(args);
}
