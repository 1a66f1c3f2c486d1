// hold_file.exe FILE READY until GO | hold_file.exe FILE READY begin:
// another program holding the environment file open, as an editor, an
// indexer or a virus scanner does: for reading, with read and write sharing
// but no delete sharing, so that the file cannot be replaced while it is
// open. Creates READY once the file is open, then lets go of it when GO
// exists ("until"), or 300 ms after a rewrite's temporary file
// (.oblimaru-*.tmp) first appears beside it ("begin"). Waits a minute at
// most. Exits 0, or 2 when the file cannot be opened.
#include <windows.h>

#include <string>

namespace {

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool rewriteBegun(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"\\.oblimaru-*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 1;
  const std::wstring file = argv[1];
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 2;
  HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  const std::wstring mode = argv[3];
  const std::wstring folder = file.substr(0, file.find_last_of(L"\\/"));
  for (int i = 0; i < 6000; ++i) {
    if (mode == L"until" && argc > 4 && exists(argv[4])) break;
    if (mode == L"begin" && rewriteBegun(folder)) {
      Sleep(300);
      break;
    }
    Sleep(10);
  }
  CloseHandle(held);
  return 0;
}
