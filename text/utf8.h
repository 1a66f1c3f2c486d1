// The UTF-8 rule, for telling a file written in UTF-8 and for naming the
// character an error stands at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace oblimaru {

// The length of the well-formed UTF-8 sequence at the start of text (1 to 4),
// or 0 when none starts there: a stray continuation byte, an overlong form, a
// surrogate, a value over U+10FFFF, or a sequence cut short.
std::size_t utf8SequenceLength(std::string_view text);

// The code point of a well-formed sequence (utf8SequenceLength > 0).
std::uint32_t utf8CodePoint(std::string_view sequence);

// True when the whole text is well-formed UTF-8.
bool isUtf8(std::string_view text);

}  // namespace oblimaru
