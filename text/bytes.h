// Byte strings and the Shift-JIS character rule shared by every part of the run.
#pragma once

#include <string>
#include <string_view>

namespace oblimaru {

// Texts are Shift-JIS (code page 932) byte strings. They never pass through a
// locale-dependent call; conversion for display happens at the terminal's edge.
using Bytes = std::string;

// A Shift-JIS lead byte: it and the byte after it form one double-byte character.
constexpr bool isLeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
constexpr bool isLeadByte(char b) { return isLeadByte(static_cast<unsigned char>(b)); }

// True when every byte is ASCII: a text that reads the same in every
// character set a conversion could give it, so none is made.
constexpr bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace oblimaru
