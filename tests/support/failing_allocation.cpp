#include "tests/support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {
bool allocationsFail = false;
}  // namespace

namespace oblimaru::test {
FailingAllocations::FailingAllocations() { allocationsFail = true; }
FailingAllocations::~FailingAllocations() { allocationsFail = false; }
}  // namespace oblimaru::test

// The replacements pair malloc with free on purpose; GCC's check cannot see
// that both sides are replaced together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (allocationsFail) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
