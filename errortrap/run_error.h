// RunError: the one way an operation of the run reports a failure.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>

namespace oblimaru {

// A failure with its error number (1 to 255, see errorMessage) and the call
// site that raised it. Operations never return failures to their callers; they
// throw a RunError and the error trap decides what follows.
class RunError : public std::exception {
 public:
  explicit RunError(int number, std::source_location where = std::source_location::current());

  int number() const { return number_; }
  // The raising call site as a 32-bit value, stable from run to run and
  // distinct for each call site (a hash of folder, file name, line and column).
  std::uint32_t location() const { return location_; }
  // The location as the fatal report shows it: "XXXX:XXXX", upper-case hex.
  std::string locationText() const;
  const char* what() const noexcept override;

 private:
  int number_;
  std::uint32_t location_;
};

// Raises a RunError whose location is the caller's call site.
[[noreturn]] void raiseError(int number,
                             std::source_location where = std::source_location::current());

}  // namespace oblimaru
