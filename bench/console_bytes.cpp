// How many bytes the console sends to a terminal for 1,000 printed lines of
// 60 characters, against the bytes of the text itself. The console runs on a
// pty of this program's own, which answers the cursor query and counts what
// arrives (after the tty's own output processing, as a terminal receives it).
//
// Build: cmake --build <dir> --target console_bytes_bench
// Run:   <dir>/bench/console_bytes_bench
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "console/console.h"

namespace {

constexpr int kLines = 1000;
constexpr int kColumns = 60;

struct Result {
  size_t received = 0;
  double seconds = 0;
};

// Runs body with a console on a fresh pty; returns the bytes the terminal got.
Result measure(const std::function<void(oblimaru::Console&)>& body) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
  const std::string slaveName = ptsname(master);
  winsize size{25, 80, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    close(master);
    setsid();
    int tty = open(slaveName.c_str(), O_RDWR);
    ioctl(tty, TIOCSCTTY, 0);
    dup2(tty, STDIN_FILENO);
    dup2(tty, STDOUT_FILENO);
    setenv("TERM", "xterm", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    auto console = oblimaru::makePlatformConsole();
    console->takeOver();
    body(*console);
    console->handBack();
    _exit(0);
  }
  Result result;
  std::string tail;  // enough of the stream to see a query cut by a read
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[65536];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the child's side has closed
      result.received += static_cast<size_t>(n);
      tail = tail.substr(tail.size() > 8 ? tail.size() - 8 : 0) +
             std::string(buf, static_cast<size_t>(n));
      if (tail.find("\x1b[6n") != std::string::npos) {
        if (write(master, "\x1b[1;1R", 6) != 6) std::abort();
        tail.clear();
      }
    } else if (waitpid(child, nullptr, WNOHANG) == child) {
      child = -1;
      break;
    }
  }
  if (child > 0) waitpid(child, nullptr, 0);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(master);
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
