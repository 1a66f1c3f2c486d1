// Where the field reader takes its bytes from: the open environment file, or
// a text in memory for tests and tools.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace oblimaru {

// A stream of bytes read from its start, in order.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills the front of `buffer` with the next bytes and returns their count;
  // 0 only at the physical end. A failure raises a RunError.
  virtual std::size_t read(std::span<char> buffer) = 0;
};

// The bytes of a text that outlives the source.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t read(std::span<char> buffer) override;
  // How many bytes have been handed out so far.
  std::size_t consumed() const { return offset_; }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

}  // namespace oblimaru
