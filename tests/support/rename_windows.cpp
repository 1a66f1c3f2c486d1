/*
 * Swaps a file's content through ReplaceFileW, which takes the replaced file first and needs it to
 * exist.
 */
#include <windows.h>

#include <stdexcept>

#include "tests/support/blackbox.h"

namespace oblimaru::test {

void replaceByRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!ReplaceFileW(to.c_str(), from.c_str(), nullptr, 0, nullptr, nullptr)) {
    throw std::runtime_error("ReplaceFileW failed");
  }
}

}  // namespace oblimaru::test
