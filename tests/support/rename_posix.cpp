/*
 * Moves one file over another with std::rename, which on POSIX replaces an existing target in one
 * step.
 */
#include <cstdio>
#include <stdexcept>

#include "tests/support/blackbox.h"

namespace oblimaru::test {

void replaceByRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) throw std::runtime_error("rename failed");
}

}  // namespace oblimaru::test
