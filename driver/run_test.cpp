#include "driver/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_console.h"

namespace oblimaru {
namespace {

TEST(RunModeTest, OnlyTheExactWordLsRecordsFirst) {
  struct Case {
    const char* word;
    RunMode mode;
  } cases[] = {
      {"LS", RunMode::RecordFirst},     {"LJ", RunMode::LaunchFirst},
      {"", RunMode::LaunchFirst},       {"L", RunMode::LaunchFirst},
      {"LSX", RunMode::LaunchFirst},    {"ls", RunMode::LaunchFirst},  // words come upper-cased
      {"\x1bLS", RunMode::LaunchFirst},  // an option word is no mode word
  };
  for (const auto& c : cases) EXPECT_EQ(selectRunMode(c.word), c.mode) << c.word;
}

TEST(BannerTest, ThreeColoursOf77ColumnsThenWhite) {
  test::RecordingConsole console;
  printBanner(console);
  ASSERT_EQ(console.calls.size(), 7u);
  EXPECT_EQ(console.calls[0], "color 4");
  EXPECT_EQ(console.calls[1], "text OBLIMARU ");
  EXPECT_EQ(console.calls[2], "color 3");
  EXPECT_EQ(console.calls[3], "text For MS-DOS Ver.1.95 By HOZU");
  EXPECT_EQ(console.calls[4], "color 2");
  const std::string contact = console.calls[5].substr(5);
  EXPECT_EQ(console.calls[5].substr(0, 5), "line ");
  EXPECT_EQ(contact.size(), 41u);
  EXPECT_EQ(contact.substr(0, 2), "  ");
  EXPECT_NE(contact[2], ' ');
  EXPECT_EQ(contact.back(), ' ');
  EXPECT_NE(contact[contact.size() - 2], ' ');
  EXPECT_EQ(console.calls[6], "color 7");
}

TEST(UsageTest, EighteenLinesThenAKeyThenTheBeep) {
  test::RecordingConsole console;
  console.keys.push_back("x");
  showUsage(console);
  ASSERT_EQ(console.calls.size(), 19u);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(console.calls[i].substr(0, 5), "line ");
  EXPECT_EQ(console.calls[18], "beep");
  EXPECT_TRUE(console.keys.empty());
}

// Column (from 1) at which byte offset `at` of a Shift-JIS line is shown: a
// double-byte character fills two columns, so columns follow the bytes.
int columnOf(const std::string& line, size_t at) {
  int column = 1;
  for (size_t i = 0; i < at;) {
    const size_t width = isLeadByte(line[i]) ? 2 : 1;
    column += static_cast<int>(width);
    i += width;
  }
  return column;
}

TEST(UsageTest, LinesHaveTheirLengthsAndTheMarksLineUp) {
  test::RecordingConsole console;
  console.keys.push_back("x");
  showUsage(console);
  std::vector<std::string> lines;
  for (int i = 0; i < 18; ++i) lines.push_back(console.calls[i].substr(5));
  const size_t lengths[18] = {0, 0, 0, 58, 0, 0, 46, 0, 50, 43, 24, 24, 40, 0, 0, 24, 0, 0};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(lines[i].size(), lengths[i]) << "line " << i + 1;
  const std::string& example = lines[9];
  const size_t star = example.find("*,A:\\DOS\\CHKDSK.EXE");
  ASSERT_NE(star, std::string::npos);
  EXPECT_EQ(columnOf(example, star), 23);
  EXPECT_EQ(columnOf(lines[10], lines[10].find("--")), 23);
  EXPECT_EQ(columnOf(lines[11], lines[11].size() - 2), 23);  // the arrow, a double-byte character
  EXPECT_EQ(columnOf(lines[12], 22), 23);                    // after 11 full-width spaces
}

TEST(UsageTest, EndOfInputEndsTheWaitWithoutTheBeep) {
  test::RecordingConsole console;
  EXPECT_THROW(showUsage(console), InputEnded);
  EXPECT_EQ(console.calls.size(), 18u);
}

}  // namespace
}  // namespace oblimaru
