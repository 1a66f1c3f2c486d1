// The Windows console's side of the screen model, for its own tests.
#pragma once

#include <cstdint>

namespace oblimaru {

// The console attribute (foreground and background colour bits) that shows a
// screen attribute byte: its colour as the console's (white, 07h, is the
// console's default colours); reverse by swapping foreground and background,
// since Wine does not draw COMMON_LVB_REVERSE_VIDEO; the console has no blink.
std::uint16_t consoleAttributeOf(std::uint8_t attribute);

}  // namespace oblimaru
