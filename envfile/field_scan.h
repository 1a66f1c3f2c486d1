// The field reader's fast scan: where the run of ordinary bytes of a field
// ends, found 64 bytes at a time. Two forms of the same test: GNU vector
// types (GCC and Clang turn them into the target's SIMD registers, SSE2 or
// NEON), used where the build says the compiler has them
// (OBLIMARU_GNU_VECTORS), and a portable one over 64-bit words for any other
// compiler. Both are built and tested everywhere the vectors exist.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace oblimaru::scan {

// The end of the run of ordinary bytes in [from, to) that starts at `from`:
// the first byte for which isStop holds, or `to`. mayStop64 tells whether any
// of 64 bytes might stop (it may say so of more); 64 bytes it passes are
// passed over at once.
template <typename MayStop64, typename IsStop>
std::size_t ordinaryEnd(const char* block, std::size_t from, std::size_t to, MayStop64 mayStop64,
                        IsStop isStop) {
  for (;;) {
    while (from + 64 <= to && !mayStop64(block + from)) from += 64;
    const std::size_t end = std::min(from + 64, to);
    for (; from < end; ++from) {
      if (isStop(block[from])) return from;
    }
    if (from == to) return to;
  }
}

inline bool isQuotedStop(char c) { return c == '"' || c == '\0'; }
inline bool isUnquotedStop(char c) { return c == ',' || c == '\r' || c == '\n' || c == '\0'; }

// The portable form: eight bytes to a word, with the classic tests for "some
// byte is zero" and "some byte is below n" (exact as a yes or no).
namespace words {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighs = 0x8080808080808080u;

inline std::uint64_t below(std::uint64_t w, std::uint8_t n) {
  return (w - kOnes * n) & ~w & kHighs;
}
inline std::uint64_t equal(std::uint64_t w, std::uint8_t b) { return below(w ^ (kOnes * b), 1); }

template <typename Test>
bool any64(const char* p, Test test) {
  std::uint64_t marks = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t w;
    std::memcpy(&w, p + 8 * i, 8);
    marks |= test(w);
  }
  return marks != 0;
}

inline bool quotedMayStop(const char* p) {
  return any64(p, [](std::uint64_t w) { return equal(w, '"') | below(w, 1); });
}
// Comma, CR, LF and NUL: the three control bytes are all below 0Eh, so one
// test marks them (and a few other control bytes, a tab among them, which
// the byte test then passes over).
inline bool unquotedMayStop(const char* p) {
  return any64(p, [](std::uint64_t w) { return equal(w, ',') | below(w, 0x0E); });
}

}  // namespace words

#if OBLIMARU_GNU_VECTORS
namespace vectors {

using Chunk = unsigned char __attribute__((vector_size(16)));

// mark turns each byte of a chunk, in place, into all ones where it might
// stop and zero elsewhere. No vector is passed or returned by value: on a
// target without vector registers (i386 without SSE) that would be a call
// convention of its own, and the lambdas are inlined in any case.
template <typename Mark>
bool any64(const char* p, Mark mark) {
  Chunk chunks[4];
  std::memcpy(chunks, p, sizeof chunks);
  for (Chunk& c : chunks) mark(c);
  const Chunk marks = chunks[0] | chunks[1] | chunks[2] | chunks[3];
  std::uint64_t low, high;
  std::memcpy(&low, &marks, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&marks) + 8, 8);
  return (low | high) != 0;
}

inline bool quotedMayStop(const char* p) {
  return any64(p, [](Chunk& c) { c = reinterpret_cast<Chunk>((c == '"') | (c == 0)); });
}
inline bool unquotedMayStop(const char* p) {
  return any64(p, [](Chunk& c) { c = reinterpret_cast<Chunk>((c == ',') | (c < 0x0E)); });
}

}  // namespace vectors
namespace chosen = vectors;
#else
namespace chosen = words;
#endif

// Inside quotes a run ends at the closing quote or a NUL.
inline std::size_t quotedEnd(const char* block, std::size_t from, std::size_t to) {
  return ordinaryEnd(
      block, from, to, [](const char* p) { return chosen::quotedMayStop(p); },
      [](char c) { return isQuotedStop(c); });
}

// Unquoted, at a comma, CR, LF or NUL.
inline std::size_t unquotedEnd(const char* block, std::size_t from, std::size_t to) {
  return ordinaryEnd(
      block, from, to, [](const char* p) { return chosen::unquotedMayStop(p); },
      [](char c) { return isUnquotedStop(c); });
}

}  // namespace oblimaru::scan
