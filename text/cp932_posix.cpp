// Code page 932 conversion through the C library's iconv.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "text/cp932.h"

namespace oblimaru {

namespace {

// iconv_open's failure, (iconv_t)-1, told apart without making a pointer of
// an integer.
bool failed(iconv_t cd) { return reinterpret_cast<std::intptr_t>(cd) == -1; }

// Converts one complete input sequence; nullopt when iconv refuses any of it.
std::optional<std::string> convertWhole(iconv_t cd, std::string_view in) {
  if (failed(cd) || in.empty()) return std::nullopt;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
  char out[16];
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out;
  size_t outLeft = sizeof out;
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
    return std::nullopt;
  }
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
    return std::nullopt;
  }
  return std::string(out, static_cast<size_t>(outPtr - out));
}

// Converts as much of a text as iconv can, a block of output at a time,
// stopping at the first character it refuses.
Conversion convertPrefix(iconv_t cd, std::string_view in) {
  Conversion result;
  if (failed(cd)) return result;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char block[4096];
  for (;;) {
    char* outPtr = block;
    size_t outLeft = sizeof block;
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    result.out.append(block, static_cast<size_t>(outPtr - block));
    if (rc != static_cast<size_t>(-1) || error != E2BIG) break;
  }
  // A stateful target ends its shift sequence only where the text converted.
  char* outPtr = block;
  size_t outLeft = sizeof block;
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
    result.out.append(block, static_cast<size_t>(outPtr - block));
  }
  result.converted = in.size() - inLeft;
  return result;
}

}  // namespace

struct Cp932Codec::Impl {
  explicit Impl(const char* charset)
      : name(charset),
        toUtf8(iconv_open(charset, "CP932")),
        fromUtf8(iconv_open("CP932", charset)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  std::string name;
  iconv_t toUtf8;
  iconv_t fromUtf8;
  ~Impl() {
    if (!failed(toUtf8)) iconv_close(toUtf8);
    if (!failed(fromUtf8)) iconv_close(fromUtf8);
  }
};

Cp932Codec::Cp932Codec() : Cp932Codec("UTF-8") {}
Cp932Codec::Cp932Codec(const char* charset) : impl_(std::make_unique<Impl>(charset)) {}
Cp932Codec::~Cp932Codec() = default;

std::optional<std::string> Cp932Codec::toUtf8(std::string_view character) {
  return convertWhole(impl_->toUtf8, character);
}

std::optional<Bytes> Cp932Codec::fromUtf8(std::string_view character) {
  return convertWhole(impl_->fromUtf8, character);
}

bool Cp932Codec::usable() const { return !failed(impl_->toUtf8) && !failed(impl_->fromUtf8); }

const std::string& Cp932Codec::name() const { return impl_->name; }

Conversion Cp932Codec::fromCp932(std::string_view text) {
  return convertPrefix(impl_->toUtf8, text);
}

Conversion Cp932Codec::toCp932(std::string_view text) {
  return convertPrefix(impl_->fromUtf8, text);
}

bool Cp932Codec::hasShiftStates() {
  iconv_t cd = impl_->toUtf8;
  if (failed(cd)) return true;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // あ: a character every Japanese set has; a set without it is taken as
  // one with states, which only costs the whole-text proof.
  char in[] = "\x82\xA0";
  char* inPtr = in;
  size_t inLeft = 2;
  char out[32];
  char* outPtr = out;
  size_t outLeft = sizeof out;
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return true;
  }
  const size_t before = outLeft;
  const bool reset = iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
  return !reset || outLeft != before;
}

}  // namespace oblimaru
