/*
 * Polls a condition against a steady-clock deadline, unaffected by changes to the system time. The
 * condition is checked before the deadline, so even a zero timeout tries it once.
 */
#include "tests/support/wait.h"

#include <thread>

namespace oblimaru::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void()>& between) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return true;
}

}  // namespace oblimaru::test
