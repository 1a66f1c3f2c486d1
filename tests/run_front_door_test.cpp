// --version and --help as every Linux program answers them: on standard
// output, exit 0, without the banner, the terminal's take-over, a file or a
// key wait. Every other word that begins with - keeps the usage screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/blackbox.h"
#include "tests/support/tmux.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

const std::string kVersion = "oblimaru 1.0.0\nOBLIMARU For MS-DOS Ver.1.95\n";

TEST(FrontDoor, TheTwoWordsAnswerWithoutATerminal) {
  TempDir dir;
  struct Case {
    std::string word;
    std::vector<std::string> env;
    std::string begins;  // what standard output begins with
    std::string holds;   // and holds
  } cases[] = {
      {"--version", {}, kVersion, kVersion},
      {"--help",
       {"LC_ALL=C.UTF-8", "LANG="},
       "Usage: oblimaru ENVIRONMENT-FILE [LJ|LS]\n",
       "man oblimaru"},
      {"--help",
       {"LC_ALL=", "LANG=ja_JP.UTF-8"},
       "使い方: oblimaru 環境ファイル [LJ|LS]\n",
       "oblimaru-edit ファイル"},
      // LC_ALL=C chooses the C library's messages: English.
      {"--help", {"LC_ALL=C", "LANG=ja_JP.UTF-8"}, "Usage: oblimaru", "oblimaru-check FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " " + (c.env.empty() ? "" : c.env.back()));
    RunOptions o;
    o.args = {c.word};
    o.env = c.env;
    o.env.push_back("COMSPEC=/bin/false");
    o.cwd = dir.path();
    o.input = "x";  // a key that must not be read
    const RunResult r = runProgram(o);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.rfind(c.begins, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.holds), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("OBLIMARU For MS-DOS Ver.1.95 By HOZU"), std::string::npos) << "no banner";
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a file was made";
  }
}

TEST(FrontDoor, EveryOtherOptionWordShowsTheUsageScreen) {
  TempDir dir;
  for (const char* word : {"-", "-h", "--versio", "--help=x", "--Version", "-version"}) {
    SCOPED_TRACE(word);
    RunOptions o;
    o.args = {word};
    o.cwd = dir.path();
    o.env = {"COMSPEC=/bin/false", "LC_ALL=C"};  // the usage screen's own bytes
    const RunResult r = runProgram(o);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.rfind(kRedirectedBanner, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(sjis(kUsageLines[3])), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a file was made";
  }
}

TEST(FrontDoor, InATerminalTheTwoWordsEndAtOnce) {
  TempDir dir;
  TmuxSession tmux{80, 25};
  tmux.typeLine("clear; cd " + shellQuote(dir.path().string()) + "; " + programPath() +
                " --version; echo DONE $?");
  ASSERT_TRUE(tmux.waitFor("DONE 0")) << tmux.capture();
  std::string screen = tmux.capture();
  EXPECT_NE(screen.find("oblimaru 1.0.0\nOBLIMARU For MS-DOS Ver.1.95\nDONE 0"), std::string::npos)
      << screen;
  tmux.typeLine("clear; LC_ALL= LANG=ja_JP.UTF-8 " + programPath() + " --help; echo DONE $?");
  ASSERT_TRUE(tmux.waitFor("DONE 0")) << tmux.capture();
  screen = tmux.capture();
  EXPECT_NE(screen.find("使い方: oblimaru 環境ファイル [LJ|LS]"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("HOZU"), std::string::npos) << "no banner: " << screen;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace oblimaru::test
