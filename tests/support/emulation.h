// Cases an emulator of another architecture cannot show. The unit tests of a
// cross build run under qemu-user (CTest's CMAKE_CROSSCOMPILING_EMULATOR),
// which names itself to them in OBLIMARU_EMULATOR; what it cannot do:
// - report a failed exec from posix_spawn: glibc's posix_spawn shares the
//   parent's memory with the child (CLONE_VM), which qemu-user runs as a
//   plain fork, so the child's exec error never reaches the parent;
// - keep to an address-space limit (RLIMIT_AS): qemu-user reserves the
//   guest's whole address space for itself;
// - start the test program again for a death test (the "threadsafe" style):
//   the kernel cannot run a program of another architecture without binfmt.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace oblimaru::test {

// The emulator the test runs under, empty when it runs natively.
inline std::string emulator() {
  const char* name = std::getenv("OBLIMARU_EMULATOR");
  return name == nullptr ? std::string() : std::string(name);
}

}  // namespace oblimaru::test

// Skips the case, with the reason, under an emulator only.
#define OBLIMARU_SKIP_UNDER_EMULATION(reason)                                     \
  do {                                                                            \
    if (!::oblimaru::test::emulator().empty()) {                                  \
      GTEST_SKIP() << "under " << ::oblimaru::test::emulator() << ": " << reason; \
    }                                                                             \
  } while (false)
