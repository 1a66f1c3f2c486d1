// The console of the real program with standard output redirected: the
// banner and the usage screen as bytes, CR LF line ends, the key read from
// redirected standard input, and the text in the locale's character set.
#include <gtest/gtest.h>
#include <iconv.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/blackbox.h"
#include "text/utf8.h"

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
    options.env.push_back("LC_ALL=C");  // the program's own bytes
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
    options.env.push_back("LC_ALL=C");  // the program's own bytes
    RunResult result = runProgram(options);
    EXPECT_EQ(result.exitStatus, 0) << option;
    EXPECT_EQ(result.out, bannerAndUsage() + "\a") << option;
    EXPECT_FALSE(std::filesystem::exists(dir / option)) << option;
  }
  EXPECT_FALSE(std::filesystem::exists(log)) << "nothing launched";
}

// The bytes decoded from charset to UTF-8; nullopt when they are not valid
// in it.
std::optional<std::string> decoded(const std::string& bytes, const char* charset) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in = bytes;
  std::string out(bytes.size() * 4 + 16, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

// A redirected day under a Japanese locale other than Shift-JIS: the banner,
// the announcement and the command's own output all in the locale's set, so
// the whole log decodes as that set.
TEST(ConsoleRedirected, ADayIsWrittenInTheLocalesCharacterSet) {
  const struct {
    const char* locale;
    const char* charset;
  } cases[] = {{"ja_JP.UTF-8", "UTF-8"}, {"ja_JP.eucJP", "EUC-JP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    TempDir dir;
    const std::filesystem::path env = dir / "daily.env";
    writeFile(env, "2000-01-01\r\n00\r\n*,echo " + sjis("おはよう") + "\r\n");
    // Records each command, then runs this test's own command.
    const std::filesystem::path interpreter =
        writeScript(dir / "record-and-run.sh",
                    "echo \"$2\" >> '" + (dir / "calls.log").string() + "'\nexec /bin/sh \"$@\"\n");
    RunOptions options;
    options.args = {env.string()};
    options.env = withComspec(interpreter);
    options.env.push_back(std::string("LANG=") + c.locale);
    options.env.push_back(std::string("LC_ALL=") + c.locale);
    const RunResult r = runProgram(options);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::optional<std::string> text = decoded(r.out, c.charset);
    ASSERT_TRUE(text) << "not " << c.charset << ": " << testing::PrintToString(r.out)
                      << " (the Japanese locales are made by scripts/test)";
    EXPECT_EQ(*text, kRedirectedBanner + "echo おはようを起動します。\r\nおはよう\n");
  }
}

// What the locale's set cannot hold is shown as on a terminal: a control
// byte as its picture, a double-byte code without a character as the geta
// mark, a byte without one as "?"; under LC_ALL=C the bytes as they are.
TEST(ConsoleRedirected, WhatCannotBeConvertedIsShownAsOnATerminal) {
  TempDir dir;
  const std::filesystem::path env = dir / "daily.env";
  const std::string command = "x\x01\x85\x40\x80y";
  const struct {
    const char* locale;
    std::string announced;
  } cases[] = {{"ja_JP.UTF-8", "x\u2401\u3013?yを起動します。\r\n"},
               {"C", command + sjis("を起動します。") + "\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    writeFile(env, "2000-01-01\r\n00\r\n*," + command + "\r\n");
    RunOptions options;
    options.args = {env.string()};
    options.env = withComspec(recordingInterpreter(dir, dir / "calls.log"));
    options.env.push_back(std::string("LC_ALL=") + c.locale);
    const RunResult r = runProgram(options);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, kRedirectedBanner + c.announced) << testing::PrintToString(r.out);
  }
}

// The usage screen and the fatal report, redirected under ja_JP.UTF-8, are
// UTF-8 too; under LC_ALL=C they stay the program's own bytes (above).
TEST(ConsoleRedirected, TheUsageScreenAndTheReportAreInTheLocalesCharacterSet) {
  TempDir dir;
  RunOptions options;
  options.env = withComspec(recordingInterpreter(dir, dir / "calls.log"));
  options.env.push_back("LANG=ja_JP.UTF-8");
  options.env.push_back("LC_ALL=ja_JP.UTF-8");
  options.input = "x";
  const RunResult usage = runProgram(options);
  std::string expected = kRedirectedBanner;
  for (const std::string& line : kUsageLines) expected += line + "\r\n";
  EXPECT_EQ(usage.out, expected + "\a");
  EXPECT_TRUE(isUtf8(usage.out));

  options.args = {(dir / "missing" / "daily.env").string()};
  const RunResult report = runProgram(options);
  EXPECT_EQ(report.exitStatus, 0);
  EXPECT_NE(report.out.find("\r\nパス名が見つかりません(ERR=76)\r\nline="), std::string::npos)
      << testing::PrintToString(report.out);
  EXPECT_TRUE(isUtf8(report.out)) << testing::PrintToString(report.out);
}

}  // namespace
}  // namespace oblimaru::test
