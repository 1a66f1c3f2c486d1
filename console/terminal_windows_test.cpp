// The Windows console's colours: every code of the screen, row by row.
#include "console/terminal_windows.h"

#include <gtest/gtest.h>

#include "console/screen.h"

namespace oblimaru {
namespace {

TEST(ConsoleAttributeOf, ShowsEachColourCodeAsTheConsolesColours) {
  // The console's bits: blue 1, green 2, red 4; the background the same
  // shifted by four. Codes 0 to 7 happen to be the console's colour numbers.
  const std::uint16_t expected[32] = {
      0x00, 0x01, 0x02, 0x03,
      0x04, 0x05, 0x06, 0x07,  // black blue green cyan red magenta yellow white
      0x00, 0x10, 0x20, 0x30,
      0x40, 0x50, 0x60, 0x70,  // reversed: the colour as the background
      0x00, 0x01, 0x02, 0x03,
      0x04, 0x05, 0x06, 0x07,  // blinking: the console has no blink
      0x00, 0x10, 0x20, 0x30,
      0x40, 0x50, 0x60, 0x70,  // reversed and blinking
  };
  for (int code = 0; code < 32; ++code) {
    const auto attribute = attributeOfColour(code);
    ASSERT_TRUE(attribute.has_value()) << code;
    EXPECT_EQ(consoleAttributeOf(*attribute), expected[code]) << "code " << code;
  }
  EXPECT_EQ(consoleAttributeOf(kWhiteAttribute), 0x07) << "the blank cell: the default colours";
}

}  // namespace
}  // namespace oblimaru
