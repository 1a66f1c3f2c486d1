// How many bytes the console sends to a terminal for 1,000 printed lines of
// 60 characters, against the bytes of the text itself. The console runs on a
// pty of this program's own, which answers the cursor query and counts what
// arrives (after the tty's own output processing, as a terminal receives it).
//
// Build: cmake --build <dir> --target console_bytes_bench
// Run:   <dir>/bench/console_bytes_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "console/console.h"
#include "tests/support/pty_posix.h"

namespace {

constexpr int kLines = 1000;
constexpr int kColumns = 60;

struct Result {
  size_t received = 0;
  double seconds = 0;
};

// Runs body with a console on a fresh pty; returns the bytes the terminal got.
Result measure(const std::function<void(oblimaru::Console&)>& body) {
  oblimaru::test::Pty pty(80, 25);
  pty.answerCursorQueries([](int) { return oblimaru::test::Pty::Position{1, 1}; });
  pty.runJob(
      [&] {
        auto console = oblimaru::makePlatformConsole();
        console->takeOver();
        body(*console);
        console->handBack();
        return 0;
      },
      {});
  if (!pty.waitUntil([&] { return pty.exited(); }, std::chrono::minutes(5))) std::abort();
  Result result;
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - pty.startedAt()).count();
  pty.pump(std::chrono::milliseconds(50));  // what was still on its way
  result.received = pty.output().size();
  return result;
}

// Line n: 60 printable ASCII characters that differ from line to line.
std::string line(int n) {
  std::string s;
  for (int i = 0; i < kColumns; ++i) s += static_cast<char>('!' + (n * 7 + i) % 94);
  return s;
}

void report(const char* name, size_t textBytes, const Result& r) {
  std::printf(
      "%-34s text %7zu B  sent %7zu B  ratio %.3f  (%.1f B/line over the text, %.3f s)\n", name,
      textBytes, r.received, static_cast<double>(r.received) / static_cast<double>(textBytes),
      (static_cast<double>(r.received) - static_cast<double>(textBytes)) / kLines, r.seconds);
}

}  // namespace

int main() {
  const size_t text = static_cast<size_t>(kLines) * kColumns;
  report("plain lines", text, measure([](oblimaru::Console& c) {
           for (int n = 0; n < kLines; ++n) c.printLine(line(n));
         }));
  report("a colour change on every line", text, measure([](oblimaru::Console& c) {
           for (int n = 0; n < kLines; ++n) {
             c.setForegroundColor(n % 2 == 0 ? 4 : 7);
             c.printLine(line(n));
           }
         }));
  report("two colour changes on every line", text, measure([](oblimaru::Console& c) {
           for (int n = 0; n < kLines; ++n) {
             c.setForegroundColor(2);
             c.printText(line(n).substr(0, 30));
             c.setForegroundColor(7);
             c.printLine(line(n).substr(30));
           }
         }));
  // 30 double-byte characters (60 columns, 60 Shift-JIS bytes) a line; UTF-8
  // needs 3 bytes for each, so the ratio starts at 1.5.
  std::string japanese;
  for (int i = 0; i < 30; ++i) japanese += "\x82\xa0";  // あ
  report("double-byte lines (vs Shift-JIS)", text, measure([&](oblimaru::Console& c) {
           for (int n = 0; n < kLines; ++n) c.printLine(japanese);
         }));
  return 0;
}
