// Whole runs on a real terminal (tmux): commands print below the
// announcements, get the user's terminal mode and Ctrl-C, and leave the
// terminal as they set it.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/blackbox.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

class TerminalRunTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path env = dir / "daily.env";
  fs::path log = dir / "calls.log";
  // Records each command, then runs it with the real shell: these tests' own
  // files hold only the commands written below.
  fs::path interpreter = writeScript(
      dir / "record-and-run.sh", "echo \"$2\" >> '" + log.string() + "'\nexec /bin/sh \"$@\"\n");
  TmuxSession tmux{80, 25};

  void writeEntries(const std::string& entries) {
    writeFile(env, "2000-01-01\r\n00\r\n" + entries);
  }
  // Starts the run in the pane's shell after the shell commands in before
  // (by default a cleared screen); "<done> <status>" follows it.
  void startRun(const std::string& before = "clear; ", const std::string& done = "DONE") {
    tmux.typeLine(before + "COMSPEC=" + interpreter.string() + " " + programPath() + " " +
                  env.string() + "; echo " + done + " $?");
  }
  int rowOf(const std::string& text) {
    auto lines = tmux.captureLines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
};

TEST_F(TerminalRunTest, CommandOutputComesBelowTheAnnouncementsInOrder) {
  writeEntries("*,echo first-output\r\n*,echo second-output\r\n");
  startRun();
  ASSERT_TRUE(tmux.waitFor("DONE 0")) << tmux.capture();
  const int announceFirst = rowOf("echo first-output");
  const int announceSecond = rowOf("echo second-output");
  auto lines = tmux.captureLines();
  int firstOutput = -1, secondOutput = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "first-output") firstOutput = static_cast<int>(i);
    if (lines[i] == "second-output") secondOutput = static_cast<int>(i);
  }
  EXPECT_EQ(announceFirst, 1) << tmux.capture();  // row 0 is the banner
  EXPECT_EQ(announceSecond, 2);
  EXPECT_EQ(firstOutput, 3) << tmux.capture();
  EXPECT_EQ(secondOutput, 4);
  EXPECT_EQ(rowOf("DONE 0"), 5);
}

// A used terminal: the screen has scrolled, so the prompt and the cursor
// are on the last row when the run starts.
constexpr const char* kFullScreen = "seq 40; ";

// A login without LANG (the C locale) is taken as UTF-8: the screen shows
// the Japanese text and the command gets it in UTF-8. LC_ALL=C asks for the
// bytes as they are: "?" for what the C locale cannot show, as before.
TEST_F(TerminalRunTest, ALoginWithoutLangShowsAndRunsJapanese) {
  writeEntries("*,echo " + sjis("ソフト") + "-output\r\n");
  startRun("clear; unset LANG LC_ALL LC_CTYPE; ");
  ASSERT_TRUE(tmux.waitFor("DONE 0")) << tmux.capture();
  EXPECT_GE(rowOf("echo ソフト-output" + std::string("を起動します。")), 0) << tmux.capture();
  EXPECT_GE(rowOf("ソフト-output"), 0) << tmux.capture();
  EXPECT_EQ(readFile(log), "echo ソフト-output\n");

  writeEntries("*,echo " + sjis("ソフト") + "-output\r\n");
  // Another word for its end: the first run's "DONE 0" may still be on the
  // screen until the clear has run.
  startRun("clear; LC_ALL=C ", "AGAIN");
  ASSERT_TRUE(tmux.waitFor("AGAIN 0")) << tmux.capture();
  EXPECT_GE(rowOf("echo " + std::string(6, '?') + "-output"), 0) << tmux.capture();
}

TEST_F(TerminalRunTest, AQuietRunOnAFullScreenLeavesTheBannerInSight) {
  writeFile(env, "2000-01-01\r\n99\r\n*,echo never\r\n");  // the hour never comes
  startRun(kFullScreen);
  ASSERT_TRUE(tmux.waitFor("DONE 0\n$")) << tmux.capture();
  const auto lines = tmux.captureLines();
  EXPECT_EQ(lines.at(22).substr(0, 9), "OBLIMARU ") << tmux.capture();
  EXPECT_EQ(lines.at(23), "DONE 0");
  EXPECT_EQ(lines.at(24), "$ ");
}

TEST_F(TerminalRunTest, ADayOnAFullScreenStaysInSightInOrder) {
  writeEntries("*,echo first-output\r\n*,echo second-output\r\n");
  startRun(kFullScreen);
  ASSERT_TRUE(tmux.waitFor("DONE 0\n$")) << tmux.capture();
  const auto lines = tmux.captureLines();
  EXPECT_EQ(lines.at(18).substr(0, 9), "OBLIMARU ") << tmux.capture();
  EXPECT_EQ(lines.at(19).find("echo first-output"), 0u);
  EXPECT_EQ(lines.at(20).find("echo second-output"), 0u);
  EXPECT_EQ(lines.at(21), "first-output");
  EXPECT_EQ(lines.at(22), "second-output");
  EXPECT_EQ(lines.at(23), "DONE 0");
}

// Waits until the day is done: every command recorded and the date written.
bool dayDone(const fs::path& env, const fs::path& log, const std::string& calls) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(log) && readFile(log) == calls && readFile(env).substr(0, 10) != "2000-01-01") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(TerminalRunTest, ARunInTheBackgroundDoesItsDay) {
  writeEntries("*,echo bg-one\r\n*,echo bg-two\r\n");
  const fs::path out = dir / "out.log";
  tmux.typeLine("COMSPEC=" + interpreter.string() + " " + programPath() + " " + env.string() +
                " > " + out.string() + " &");
  EXPECT_TRUE(dayDone(env, log, "echo bg-one\necho bg-two\n")) << tmux.capture();
  tmux.typeLine("jobs; echo JOBS-DONE");
  ASSERT_TRUE(tmux.waitFor("JOBS-DONE\n")) << tmux.capture();
  EXPECT_EQ(tmux.capture().find("Stopped"), std::string::npos) << tmux.capture();
  EXPECT_NE(readFile(out).find("bg-two"), std::string::npos);
}

TEST_F(TerminalRunTest, APipeToAPagerLeavesTheTerminalModeAsItWas) {
  if (!fs::exists("/usr/bin/less")) GTEST_SKIP() << "less is not installed";
  writeEntries("*,echo piped\r\n");
  const fs::path before = dir / "before", after = dir / "after";
  tmux.typeLine("stty -g > " + before.string() + "; COMSPEC=" + interpreter.string() + " " +
                programPath() + " " + env.string() + " | less -R; stty -g > " + after.string());
  ASSERT_TRUE(dayDone(env, log, "echo piped\n")) << tmux.capture();
  ASSERT_TRUE(tmux.waitFor("piped")) << tmux.capture();
  tmux.sendKeys("q");
  for (int i = 0; i < 250 && !fs::exists(after); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(after)) << tmux.capture();
  EXPECT_EQ(readFile(after), readFile(before));
}

TEST_F(TerminalRunTest, StoppedAndContinuedInTheBackgroundTheRunEndsItsDay) {
  writeEntries("*,sleep 1\r\n*,echo after-bg\r\n");
  startRun();
  for (int i = 0; i < 250 && !fs::exists(log); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  tmux.sendKeys("C-z");
  ASSERT_TRUE(tmux.waitFor("Stopped")) << tmux.capture();
  tmux.typeLine("bg");
  EXPECT_TRUE(dayDone(env, log, "sleep 1\necho after-bg\n")) << tmux.capture();
  // The shell went on when the job stopped; the job itself must end.
  tmux.typeLine("wait; echo WAITED");
  ASSERT_TRUE(tmux.waitFor("WAITED\n")) << tmux.capture();
  tmux.typeLine("stty -a | tr ' ' '\\n' | grep -x -e icanon -e echo | tr '\\n' ' '; echo MODES");
  EXPECT_TRUE(tmux.waitFor("icanon echo MODES")) << tmux.capture();
}

TEST_F(TerminalRunTest, ACommandGetsTheUsersTerminalMode) {
  const fs::path modes = dir / "modes.txt";
  writeEntries("*,stty -a > " + modes.string() + "\r\n");
  startRun();
  ASSERT_TRUE(tmux.waitFor("DONE 0")) << tmux.capture();
  std::set<std::string> flags;
  std::istringstream words(readFile(modes));
  for (std::string word; words >> word;) flags.insert(word);
  for (const char* flag : {"echo", "icanon", "isig"}) EXPECT_TRUE(flags.count(flag)) << flag;
}

TEST_F(TerminalRunTest, CtrlCEndsTheRunningCommandAndTheNextOneRuns) {
  writeEntries("*,sleep 30\r\n*,echo after-the-sleep\r\n");
  startRun();
  ASSERT_TRUE(tmux.waitFor("after-the-sleep"));  // its announcement
  waitUntil([&] { return fs::exists(log); }, std::chrono::seconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tmux.sendKeys("C-c");
  ASSERT_TRUE(tmux.waitFor("DONE 0", std::chrono::seconds(5))) << tmux.capture();
  EXPECT_EQ(readFile(log), "sleep 30\necho after-the-sleep\n");
  EXPECT_GE(rowOf("DONE 0"), 0);
  EXPECT_NE(readFile(env).substr(0, 10), "2000-01-01") << "the day is recorded";
}

TEST_F(TerminalRunTest, TheTerminalStaysAsTheLastCommandLeftIt) {
  writeEntries("*,stty -echo\r\n");
  startRun();
  ASSERT_TRUE(tmux.waitFor("DONE 0")) << tmux.capture();
  tmux.typeLine("stty -a | tr ' ' '\\n' | grep -x -- '-echo' && echo MODE-KEPT");
  EXPECT_TRUE(tmux.waitFor("MODE-KEPT")) << tmux.capture();
  EXPECT_EQ(tmux.paneValue("#{cursor_flag}"), "1");
  EXPECT_EQ(tmux.paneValue("#{scroll_region_upper},#{scroll_region_lower}"), "0,24");
  EXPECT_EQ(tmux.paneValue("#{wrap_flag}"), "1");
}

}  // namespace
}  // namespace oblimaru::test
