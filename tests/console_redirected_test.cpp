// The console of the real program with standard output redirected: the
// banner and the usage screen as bytes, CR LF line ends, and the key read
// from redirected standard input.
#include <gtest/gtest.h>

#include <filesystem>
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

TEST(ConsoleRedirected, AnOptionWordShowsTheUsageAndCreatesNothing) {
  TempDir dir;
  const std::filesystem::path log = dir / "calls.log";
  const std::filesystem::path interpreter = recordingInterpreter(dir, log);
  // --help and --version answer as every Linux program does (run_front_door_test.cpp).
  for (const char* option : {"--helpme", "-h", "-version", "-"}) {
    RunOptions options;
    options.args = {option, "LS"};
    options.input = "x";
    options.cwd = dir.path();
    options.env = withComspec(interpreter);
    RunResult result = runProgram(options);
    EXPECT_EQ(result.exitStatus, 0) << option;
    EXPECT_EQ(result.out, bannerAndUsage() + "\a") << option;
    EXPECT_FALSE(std::filesystem::exists(dir / option)) << option;
  }
  EXPECT_FALSE(std::filesystem::exists(log)) << "nothing launched";
}

}  // namespace
}  // namespace oblimaru::test
