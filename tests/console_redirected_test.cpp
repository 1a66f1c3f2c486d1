// The console of the real program with standard output redirected: the
// banner and the usage screen as bytes, CR LF line ends, and the key read
// from redirected standard input.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/blackbox.h"

namespace oblimaru::test {
namespace {

// What the run writes before it waits for a key, byte for byte: the banner
// in its three parts, then the 18 lines of the usage screen.
std::string bannerAndUsage() {
  std::string s = kRedirectedBanner;
  for (const std::string& line : kUsageLines) s += sjis(line) + "\r\n";
  return s;
}

TEST(ConsoleRedirected, UsageScreenAndTheKey) {
  struct Case {
    const char* what;
    std::string input;
    std::string after;
  };
  const Case cases[] = {
      {"input at its end: the run ends at once, no beep", "", ""},
      {"one byte of input ends the wait, then the beep", "x", "\a"},
      {"a double-byte character is one key", sjis("あ"), "\a"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    RunOptions options;
    options.input = c.input;
    options.env = withComspec(recordingInterpreter(dir, dir / "calls.log"));
    RunResult result = runProgram(options);
    ASSERT_FALSE(result.timedOut) << c.what;
    EXPECT_EQ(result.exitStatus, 0) << c.what;
    EXPECT_EQ(result.out, bannerAndUsage() + c.after) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
  }
}

}  // namespace
}  // namespace oblimaru::test
