// Waiting in tests for something another process does, without a timed
// assertion: the timeout only bounds a wait that has gone wrong.
#pragma once

#include <chrono>
#include <functional>

namespace oblimaru::test {

// Checks done until it holds (true) or the timeout has passed (false).
// Between two checks it calls between, which by default sleeps 20 ms; a test
// that must keep reading meanwhile (a pty's output) passes its reading.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void()>& between = {});

}  // namespace oblimaru::test
