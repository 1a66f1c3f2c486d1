// The console of the real program on a real terminal (tmux, 80 x 25 and
// narrower, LANG=C.UTF-8): the banner's colours and columns, the usage
// screen converted for display, the key that ends it, the terminal as the
// shell gets it back, and whole screens against the ones kept in
// tests/screens.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"
#include "tests/support/test_terminal.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

// The usage screen as it must be shown: code page 932 converted to UTF-8.
const std::vector<std::string>& kUsageShown = kUsageLines;
const std::string kKeyLine = "何かキーを押して下さい。";

// UTF-8 decoding of one line into characters.
std::u32string decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < s.size(); ++k) c = c << 6 | (s[i + k] & 0x3F);
    out += c;
    i += n;
  }
  return out;
}

int width(char32_t c) {
  static const bool ready = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  (void)ready;
  int w = wcwidth(static_cast<wchar_t>(c));
  return w < 1 ? 1 : w;
}

// The screen column (from 1) where the first occurrence of text starts in line.
int columnOf(const std::string& line, const std::string& text) {
  size_t at = line.find(text);
  if (at == std::string::npos) return -1;
  int column = 1;
  for (char32_t c : decode(line.substr(0, at))) column += width(c);
  return column;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One captured line (capture-pane -e) as the foreground colour of each
// column: 31 to 37, 39 for the default.
std::vector<int> foregroundByColumn(const std::string& line) {
  std::vector<int> colours;
  int fg = 39;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = line.find('m', i);
      std::string params = line.substr(i + 2, end - i - 2);
      size_t p = 0;
      do {
        int n = std::atoi(params.c_str() + p);
        if (n == 0 || n == 39) fg = 39;
        if (n >= 30 && n <= 37) fg = n;
        p = params.find(';', p);
        if (p != std::string::npos) ++p;
      } while (p != std::string::npos);
      i = end + 1;
      continue;
    }
    auto b = static_cast<unsigned char>(line[i]);
    int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    int w = width(decode(line.substr(i, static_cast<size_t>(n)))[0]);
    for (int k = 0; k < w; ++k) colours.push_back(fg);
    i += static_cast<size_t>(n);
  }
  return colours;
}

class ConsoleTmuxTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path stream = dir / "pane.bytes";
  // No environment file is named, so nothing is launched; COMSPEC still
  // points at a recorder, never at a real shell.
  std::vector<std::string> env = withComspec(recordingInterpreter(dir, dir / "calls.log"));

  // Starts the program after the shell commands in before; "rc=<status>"
  // follows its end. The program's path is set beforehand so that the line
  // that starts it stays short whatever the path.
  static void start(TmuxSession& tmux, const std::string& before) {
    tmux.typeLine("P=" + shellQuote(programPath()));
    tmux.typeLine(before + "\"$P\"; echo rc=$?");
  }
  static constexpr const char* kClear = "printf '\\033[H\\033[2J'; ";
};

TEST_F(ConsoleTmuxTest, BannerAndUsageScreenThenOneKey) {
  // The key that ends the wait: a letter, and Ctrl-C, which the run takes as
  // the key 03h rather than as an interrupt.
  for (const char* key : {"x", "C-c"}) {
    SCOPED_TRACE(key);
    TmuxSession tmux(80, 25, env);
    tmux.pipeTo(stream);
    start(tmux, kClear);
    ASSERT_TRUE(tmux.waitFor(kKeyLine)) << tmux.capture();

    // Row 1 holds the banner, rows 2 to 19 the usage screen.
    const std::vector<std::string> coloured = tmux.captureLines(true);
    const std::vector<int> fg = foregroundByColumn(coloured.at(0));
    ASSERT_GE(fg.size(), 76u) << coloured.at(0);
    for (int column = 1; column <= 76; ++column) {
      const int expected = column <= 9 ? 31 : column <= 36 ? 36 : 32;
      EXPECT_EQ(fg[static_cast<size_t>(column - 1)], expected) << "column " << column;
    }
    const std::vector<std::string> lines = tmux.captureLines();
    EXPECT_EQ(columnOf(lines.at(0), "OBLIMARU "), 1);
    EXPECT_EQ(columnOf(lines.at(0), "For MS-DOS Ver.1.95 By HOZU"), 10);
    for (size_t i = 0; i < kUsageShown.size(); ++i) {
      EXPECT_EQ(trimRight(lines.at(1 + i)), kUsageShown[i]) << "usage line " << i + 1;
    }
    for (int colour : foregroundByColumn(coloured.at(4))) {
      EXPECT_EQ(colour, 39) << "the usage screen is in the default colour: " << coloured.at(4);
    }
    const int star = columnOf(lines.at(10), "*,");
    EXPECT_EQ(star, 23);
    EXPECT_EQ(columnOf(lines.at(12), "↑"), star) << "the arrow points at the marker";
    EXPECT_EQ(columnOf(lines.at(11), "--"), star);

    tmux.sendKeys(key);
    ASSERT_TRUE(tmux.waitFor("rc=0")) << tmux.capture();
    const std::string bytes = readFile(stream);
    const size_t keyLine = bytes.find(kKeyLine);
    ASSERT_NE(keyLine, std::string::npos);
    EXPECT_NE(bytes.find('\a', keyLine), std::string::npos) << "the beep after the usage screen";

    // The shell goes on at column 1 below the program's last line, with the
    // terminal as it was.
    EXPECT_EQ(tmux.captureLines().at(19), "rc=0") << tmux.capture();
    EXPECT_EQ(tmux.paneValue("#{cursor_flag} #{wrap_flag}"), "1 1") << "cursor shown, autowrap on";
    EXPECT_EQ(tmux.paneValue("#{scroll_region_upper},#{scroll_region_lower}"), "0,24");
    tmux.typeLine("stty -a; echo stty-done");
    ASSERT_TRUE(tmux.waitFor("stty-done\n$")) << tmux.capture();
    std::set<std::string> words;
    std::istringstream screen(tmux.capture());
    for (std::string word; screen >> word;) words.insert(word);
    for (const char* flag : {"icanon", "echo", "isig"}) {
      EXPECT_TRUE(words.count(flag)) << flag << " in " << tmux.capture();
      EXPECT_FALSE(words.count(std::string("-") + flag)) << flag;
    }
  }
}

TEST_F(ConsoleTmuxTest, StartOnTheLastRow) {
  // A used terminal: the prompt, and so the cursor, on the last row. The
  // whole screen goes up one row first and the banner is written on the
  // row above the last, inside the scroll region, where it stays in sight.
  TmuxSession tmux(80, 25, env);
  start(tmux, "printf '\\033[25;1H'; ");
  ASSERT_TRUE(tmux.waitFor(kKeyLine)) << tmux.capture();
  std::vector<std::string> lines = tmux.captureLines();
  // The banner and the 18 usage lines end on row 24.
  EXPECT_EQ(lines.at(4).substr(0, 9), "OBLIMARU ") << tmux.capture();
  EXPECT_EQ(trimRight(lines.at(13)), kUsageShown[8]);
  EXPECT_EQ(trimRight(lines.at(20)), kKeyLine) << tmux.capture();
  EXPECT_EQ(lines.at(24), "") << "nothing is written on the last row";
  tmux.sendKeys("x");
  ASSERT_TRUE(tmux.waitFor("rc=0")) << tmux.capture();
  lines = tmux.captureLines();
  EXPECT_EQ(lines.at(23), "rc=0") << tmux.capture();
  EXPECT_EQ(trimRight(lines.at(20)), kKeyLine);
  EXPECT_EQ(lines.at(4).substr(0, 9), "OBLIMARU ") << "the banner is still in sight";
}

TEST_F(ConsoleTmuxTest, NarrowTerminalGetsNothingBeyondItsWidth) {
  TmuxSession tmux(60, 25, env);
  tmux.pipeTo(stream);
  start(tmux, kClear);
  ASSERT_TRUE(tmux.waitFor(kKeyLine)) << tmux.capture();
  tmux.sendKeys("x");
  ASSERT_TRUE(tmux.waitFor("rc=0")) << tmux.capture();
  // The pane itself clamps what goes past its edge, so look at the bytes
  // the program sent, from its take-over on.
  const std::string bytes = readFile(stream);
  const size_t start = bytes.find("\x1b[?25l\x1b[?7l\x1b[6n");
  ASSERT_NE(start, std::string::npos);
  TestTerminal term(80, 25, width);
  term.feed(bytes.substr(start));
  EXPECT_LE(term.widestColumn(), 60);
  EXPECT_GT(term.widestColumn(), 50) << "the banner's first 60 columns are shown";
  EXPECT_EQ(
      tmux.captureLines().at(0),
      std::string("OBLIMARU For MS-DOS Ver.1.95 By HOZU  Support and bug reports").substr(0, 60))
      << "clipped at the 60th column";
}

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// A quiet run (today already recorded) writes the banner and its line end
// like any program's output, so the shell's next prompt comes on the row
// after it: on a cleared screen the second row, and from the last row (a
// used terminal) the last row, the banner above it.
TEST_F(ConsoleTmuxTest, AQuietRunLeavesThePromptOnTheRowAfterTheBanner) {
  const fs::path file = dir / "daily.env";
  writeFile(file, today() + "\r\n00\r\n*,echo never\r\n");
  const struct {
    const char* before;
    size_t bannerRow;  // from 0
  } cases[] = {{kClear, 0}, {"printf '\\033[H\\033[2J'; seq 100; ", 23}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    TmuxSession tmux(80, 25, env);
    tmux.typeLine("P=" + shellQuote(programPath()) + " F=" + shellQuote(file.string()));
    tmux.typeLine(std::string(c.before) + "\"$P\" \"$F\"");
    const auto promptAfterBanner = [&] {
      const std::vector<std::string> lines = tmux.captureLines();
      return lines.size() > c.bannerRow + 1 && lines[c.bannerRow].starts_with("OBLIMARU ") &&
             lines[c.bannerRow + 1] == "$ ";
    };
    EXPECT_TRUE(waitUntil(promptAfterBanner, std::chrono::seconds(10))) << tmux.capture();
    EXPECT_EQ(tmux.cursor(), std::make_pair(2, static_cast<int>(c.bannerRow) + 1));
  }
}

// Whole screens as tmux shows them (capture-pane -e: the colours too, and
// the cursor), kept in tests/screens/NAME.txt: a day's run on a cleared
// screen and from the last row, and the usage screen, at three sizes. The
// files hold the screens of the program from before the banner was written
// ahead of the take-over, so they show that a day looks as it did.
// OBLIMARU_SCREENS_WRITE=1 writes the files instead of comparing (after a
// change meant to change a screen); OBLIMARU_SCREENS_PROGRAM runs another
// build of the program.
struct ScreenCase {
  const char* name;
  int columns;
  int rows;
  const char* before;  // shell commands before the run
  bool usage;          // no file named: the usage screen and a key
};

const ScreenCase kScreenCases[] = {
    {"day-80x25", 80, 25, "printf '\\033[H\\033[2J'; ", false},
    {"day-last-row-80x25", 80, 25, "printf '\\033[H\\033[2J'; seq 100; ", false},
    {"usage-80x25", 80, 25, "printf '\\033[H\\033[2J'; ", true},
    {"day-120x40", 120, 40, "printf '\\033[H\\033[2J'; ", false},
    {"day-last-row-120x40", 120, 40, "printf '\\033[H\\033[2J'; seq 100; ", false},
    {"usage-120x40", 120, 40, "printf '\\033[H\\033[2J'; seq 100; ", true},
    {"day-60x20", 60, 20, "printf '\\033[H\\033[2J'; ", false},
    {"day-last-row-60x20", 60, 20, "printf '\\033[H\\033[2J'; seq 100; ", false},
    {"usage-60x20", 60, 20, "printf '\\033[H\\033[2J'; seq 100; ", true},
};

class DayScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(DayScreens, LookAsTheyDid) {
  const ScreenCase& c = GetParam();
  TempDir dir;
  const fs::path env = dir / "daily.env";
  writeFile(env, "2000-01-01\r\n00\r\n*,echo first-output\r\n*,echo second-output\r\n");
  // Records each command, then runs this test's own two commands.
  const fs::path interpreter =
      writeScript(dir / "record-and-run.sh",
                  "echo \"$2\" >> '" + (dir / "calls.log").string() + "'\nexec /bin/sh \"$@\"\n");
  const char* other = std::getenv("OBLIMARU_SCREENS_PROGRAM");
  TmuxSession tmux(c.columns, c.rows, withComspec(interpreter));
  tmux.typeLine("P=" + shellQuote(other != nullptr ? other : programPath()) +
                " F=" + shellQuote(c.usage ? "" : env.string()));
  // The line that starts the run is cleared away by the commands before it.
  tmux.typeLine(std::string(c.before) + "\"$P\" $F; echo rc=$?");
  if (c.usage) {
    ASSERT_TRUE(tmux.waitFor(kKeyLine)) << tmux.capture();
    tmux.sendKeys("x");
  }
  ASSERT_TRUE(tmux.waitFor("rc=0\n$")) << tmux.capture();
  const auto [x, y] = tmux.cursor();
  const std::string screen =
      tmux.capture(true) + "cursor " + std::to_string(x) + "," + std::to_string(y) + "\n";
  const fs::path kept =
      fs::path(__FILE__).parent_path() / "screens" / (std::string(c.name) + ".txt");
  if (std::getenv("OBLIMARU_SCREENS_WRITE") != nullptr) {
    std::ofstream(kept, std::ios::binary) << screen;
    GTEST_SKIP() << "written: " << kept;
  }
  EXPECT_EQ(screen, readFile(kept)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sizes, DayScreens, ::testing::ValuesIn(kScreenCases),
                         [](const auto& screenCase) {
                           std::string name = screenCase.param.name;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace oblimaru::test
