// Makes every allocation through operator new fail for a while: the only way
// to see what the run does when memory runs out. Linking a test program that
// uses it replaces the global operator new and delete of that program.
#pragma once

namespace oblimaru::test {

// While an object of this type lives, operator new throws std::bad_alloc.
class FailingAllocations {
 public:
  FailingAllocations();
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace oblimaru::test
