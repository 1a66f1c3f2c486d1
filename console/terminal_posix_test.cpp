// The POSIX console on pseudo-terminals of the test's own: the test plays
// the terminal (answering the cursor query, or staying silent) while the
// console runs as a job in a session of its own on the pty's other side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "console/terminal_io_posix.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "tests/support/blackbox.h"
#include "tests/support/pty_posix.h"
#include "tests/support/test_terminal.h"

namespace oblimaru {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

int terminalWidth(char32_t c) {
  static const bool ready = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  (void)ready;
  int w = wcwidth(static_cast<wchar_t>(c));
  return w < 1 ? 1 : w;
}

// A console run as a job on a fresh pty (test::Pty): a session leader (like
// a shell) makes the job's process group the terminal's foreground and
// waits for it.
class PtyRun {
 public:
  enum class Input { Terminal, Pipe };
  enum class Output { Terminal, ClosedPipe };
  struct Options {
    int columns = 80;
    int rows = 25;
    Input input = Input::Terminal;
    std::string pipeInput;  // standard input's bytes with Input::Pipe
    Output output = Output::Terminal;
    std::string typeAhead;  // typed before the console starts
    std::vector<std::string> env = {"LC_ALL=C.UTF-8", "TERM=xterm"};
    // The cursor reply for the n-th query (from 0); nullopt: stay silent.
    std::function<std::optional<CursorPosition>(int)> reply = [](int) {
      return std::optional<CursorPosition>(CursorPosition{1, 1});
    };
    // How long the n-th reply takes (a slow link); none by default.
    test::Pty::ReplyDelay replyDelay;
  };

  PtyRun(Options options, std::function<void(Console&)> body)
      : pty_(options.columns, options.rows) {
    pty_.answerCursorQueries(
        [reply = options.reply](int n) -> std::optional<test::Pty::Position> {
          if (auto r = reply(n)) return test::Pty::Position{r->row, r->column};
          return std::nullopt;
        },
        options.replyDelay);
    if (!options.typeAhead.empty()) {
      pty_.send(options.typeAhead);
      // Typed before the run starts: in the terminal's input once its echo
      // has come (the line discipline takes the bytes in asynchronously).
      pty_.waitFor(options.typeAhead, 5s);
    }
    test::Pty::JobOptions job;
    if (options.input == Input::Pipe) job.pipeInput = options.pipeInput;
    job.outputToClosedPipe = options.output == Output::ClosedPipe;
    job.env = options.env;
    pty_.runJob(
        [&body] {
          auto console = makePlatformConsole();
          body(*console);
          return 0;
        },
        job);
  }

  pid_t job() const { return pty_.job(); }
  const std::string& output() const { return pty_.output(); }
  int queries() const { return pty_.queries(); }
  void send(std::string_view bytes) { pty_.send(bytes); }
  void resize(int columns, int rows) { pty_.resize(columns, rows); }
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    return pty_.waitUntil(done, timeout);
  }
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 15s) {
    return pty_.waitFor(text, timeout);
  }
  // The job's exit status, 128 + the signal that ended it, or -1 on timeout.
  int finish(std::chrono::milliseconds timeout = 30s) {
    return pty_.waitExit(timeout) ? pty_.exitCode() : -1;
  }
  termios mode() const { return pty_.modes(); }
  // What still waits to be read on the terminal (the shell would get it).
  std::string leftoverInput() { return pty_.leftoverInput(); }

 private:
  test::Pty pty_;
};

bool userMode(const termios& t) {
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

std::optional<CursorPosition> silent(int) { return std::nullopt; }

// The process is stopped (state T in /proc).
bool stopped(pid_t pid) { return test::processState(pid) == 'T'; }

TEST(PosixConsole, MirrorsOnTheTerminalAndHandsItBack) {
  PtyRun::Options options;
  // The first line goes out before the take-over, from where the cursor is
  // (5, 3); the query then finds the cursor on the row after it.
  options.reply = [](int) { return std::optional<CursorPosition>(CursorPosition{6, 1}); };
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.setForegroundColor(4);
    c.printText("red ");
    c.setForegroundColor(7);
    c.printLine("white");
    c.printText("more");
    c.handBack();
  });
  ASSERT_EQ(run.finish(), 0);
  const std::string& out = run.output();
  EXPECT_EQ(out.substr(0, 37), "\x1b[0;31mred \x1b[0mwhite\r\n\x1b[?25l\x1b[?7l\x1b[6n")
      << "the first line whole, then the query";

  test::TestTerminal term(80, 25, terminalWidth);
  term.fill(U'#');
  term.placeCursor(5, 3);
  term.feed(out);
  EXPECT_EQ(term.rowText(5), "##red white" + std::string(69, '#'));
  EXPECT_EQ(term.rowText(6).substr(0, 4), "more");
  EXPECT_EQ(term.cell(5, 3).foreground, 31);
  EXPECT_EQ(term.cell(5, 7).foreground, 39);
  EXPECT_EQ(term.row(), 6);
  EXPECT_EQ(term.column(), 5);
  EXPECT_TRUE(term.autowrap());
  EXPECT_TRUE(term.cursorVisible());
  EXPECT_EQ(term.regionBottom(), 25);
  EXPECT_TRUE(userMode(run.mode()));
  EXPECT_EQ(run.leftoverInput(), "");
}

TEST(PosixConsole, SilentTerminalGoesLineByLineAndSwallowsTheLateReply) {
  PtyRun::Options options;
  options.reply = silent;
  const auto start = Clock::now();
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine(test::sjis("何かキー") + "\x1b[2J");
    Bytes key = c.waitKey();
    c.printLine("key " + hex(key));
    c.handBack();
  });
  ASSERT_TRUE(run.waitFor("\xe4\xbd\x95\xe3\x81\x8b\xe3\x82\xad\xe3\x83\xbc"));  // 何かキー
  const auto waited = Clock::now() - start;
  EXPECT_LT(waited, 2s) << "a silent terminal must not hang the run";
  // The answer comes late, then a key: the answer is no key.
  run.send("\x1b[9;1R");
  std::this_thread::sleep_for(50ms);
  run.send("x");
  ASSERT_EQ(run.finish(), 0);
  const std::string& out = run.output();
  EXPECT_NE(out.find("\xe4\xbd\x95\xe3\x81\x8b\xe3\x82\xad\xe3\x83\xbc\xe2\x90\x9b[2J\r\n"),
            std::string::npos)
      << "converted, its ESC shown as a glyph, line ends as CR LF: " << out;
  EXPECT_NE(out.find("key 78\r\n"), std::string::npos) << out;
  const size_t lines = out.find("\x1b[?7h\x1b[?25h");
  ASSERT_NE(lines, std::string::npos);
  EXPECT_EQ(out.find('\x1b', lines + 11), std::string::npos) << "no sequence after the fallback";
  EXPECT_TRUE(userMode(run.mode()));
  EXPECT_EQ(run.leftoverInput(), "") << "the late answer must not reach the shell";
}

TEST(PosixConsole, LateReplyAtTheHandBackIsDrained) {
  PtyRun::Options options;
  options.reply = silent;
  const auto start = Clock::now();
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine("banner");  // before the take-over: no query yet
    c.printLine("done");
    c.handBack();
  });
  ASSERT_TRUE(run.waitFor("done"));
  run.send("\x1b[3;7R");
  ASSERT_EQ(run.finish(), 0);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(run.leftoverInput(), "");
}

TEST(PosixConsole, KeysFromTheTerminal) {
  PtyRun::Options options;
  options.typeAhead = "q";  // typed before the run: read with the reply, kept
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    for (int i = 0; i < 5; ++i) c.printLine("key " + hex(c.waitKey()));
    c.handBack();
  });
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"", "71"},                // the type-ahead
      {"\x03", "03"},            // Ctrl-C is a key, not a signal
      {"\xe3\x81\x82", "82a0"},  // あ in UTF-8 comes as its code page 932 bytes
      {"\x1bOP", "003b"},        // F1
      {"\x1b[1;5Dz", "7a"},      // CTRL with a cursor key is dropped
  };
  for (const auto& [typed, expected] : keys) {
    if (!typed.empty()) run.send(typed);
    EXPECT_TRUE(run.waitFor("key " + expected))
        << expected << " in " << testing::PrintToString(run.output());
  }
  ASSERT_EQ(run.finish(), 0);
  EXPECT_TRUE(userMode(run.mode()));
}

// How often text occurs in bytes.
int occurrences(const std::string& bytes, const std::string& text) {
  int n = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++n;
  return n;
}

TEST(PosixConsole, AnEucJpTerminalGetsEucJp) {
  PtyRun::Options options;
  options.env = {"LC_ALL=ja_JP.eucJP", "TERM=xterm"};
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine(test::sjis("あ表") + "\x85\x40" + "\xB1");
    c.handBack();
  });
  ASSERT_EQ(run.finish(), 0);
  const std::string& out = run.output();
  // あ A4 A2 and 表 C9 BD; 85 40 has no character: 〓 (A2 AE); the
  // half-width ｱ is 8E B1.
  EXPECT_NE(out.find("\xA4\xA2\xC9\xBD\xA2\xAE\x8E\xB1"), std::string::npos)
      << testing::PrintToString(out) << " (ja_JP.eucJP is installed by scripts/test)";
}

TEST(PosixConsole, AnEucJpTerminalsKeysComeInCodePage932) {
  PtyRun::Options options;
  options.env = {"LC_ALL=ja_JP.eucJP", "TERM=xterm"};
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine("ready");
    for (int i = 0; i < 4; ++i) c.printLine("key " + hex(c.waitKey()));
    c.handBack();
  });
  ASSERT_TRUE(run.waitFor("ready")) << "(ja_JP.eucJP is installed by scripts/test)";
  // Typed in EUC-JP: あ A4 A2, 表 C9 BD (5Ch as its trail in code page 932),
  // the half-width ｱ 8E B1, the JIS X 0212 character 丂 8F B0 A1 that code
  // page 932 lacks.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"\xa4\xa2", "82a0"},
      {"\xc9\xbd", "955c"},
      {"\x8e\xb1", "b1"},
      {"\x8f\xb0\xa1", "3f"},
  };
  for (const auto& [typed, expected] : keys) {
    run.send(typed);
    EXPECT_TRUE(run.waitFor("key " + expected))
        << expected << " in " << testing::PrintToString(run.output());
  }
  ASSERT_EQ(run.finish(), 0);
  EXPECT_TRUE(userMode(run.mode()));
}

TEST(PosixConsole, KeysTypedDuringCommandsReachTheNextReaderOnce) {
  // Typed while the first command runs: the retakes must not read them
  // (no cursor query while input is pending), so they are neither echoed
  // again nor given back once per command.
  int typed[2];
  ASSERT_EQ(pipe(typed), 0);
  PtyRun run({}, [&typed](Console& c) {
    c.takeOver();
    c.printLine("banner");  // before the take-over
    c.printLine("start");
    for (int i = 1; i <= 3; ++i) {
      c.handBack();
      const std::string out = "out" + std::to_string(i) + "\r\n";
      if (write(STDOUT_FILENO, out.data(), out.size()) < 0) std::_Exit(2);
      // The command that is typed at: it ends once the keys are in the
      // terminal's input.
      char done;
      if (i == 1 && read(typed[0], &done, 1) != 1) std::_Exit(2);
      c.retake();
      c.printLine("after" + std::to_string(i));
    }
    c.handBack();
  });
  ASSERT_TRUE(run.waitFor("out1"));
  run.send("xyz");
  ASSERT_TRUE(run.waitFor("xyz")) << "the terminal's echo: the keys are in its input";
  ASSERT_EQ(write(typed[1], "k", 1), 1);
  ASSERT_EQ(run.finish(), 0);
  close(typed[0]);
  close(typed[1]);
  EXPECT_LE(occurrences(run.output(), "xyz"), 1) << testing::PrintToString(run.output());
  EXPECT_EQ(run.queries(), 1) << "no query while keys wait to be read";
  EXPECT_EQ(run.leftoverInput(), "xyz");
  test::TestTerminal term(80, 25, terminalWidth);
  term.feed(run.output());
  EXPECT_EQ(term.rowText(25), "") << "the retakes went on from the last row, above it";
}

TEST(PosixConsole, KeysTypedBeforeTheStartAreNotRead) {
  PtyRun::Options options;
  options.typeAhead = "ls -l";
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine("banner");
    c.printLine("more");
    c.handBack();
  });
  ASSERT_EQ(run.finish(), 0);
  EXPECT_EQ(run.queries(), 0) << "line by line, no query";
  const std::string& out = run.output();
  // The first line in the mirror's colours before the take-over, then the
  // take-over finds input pending and goes line by line.
  const std::string lines = "\x1b[0mbanner\r\nmore\r\n";
  ASSERT_GE(out.size(), lines.size());
  EXPECT_EQ(out.substr(out.size() - lines.size()), lines) << testing::PrintToString(out);
  EXPECT_EQ(out.find('\x1b', out.size() - lines.size() + 1), std::string::npos)
      << "nothing but the lines";
  EXPECT_EQ(run.leftoverInput(), "ls -l");
}

TEST(PosixConsole, ATerminalOfUnknownSizeIsAsked) {
  PtyRun::Options options;
  options.rows = 0;
  options.columns = 0;
  // The far corner first (the size), then the cursor.
  options.reply = [](int n) {
    return std::optional<CursorPosition>(n == 0 ? CursorPosition{40, 100} : CursorPosition{3, 1});
  };
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    for (int i = 1; i <= 45; ++i) c.printLine("line " + std::to_string(i));
    c.handBack();
  });
  ASSERT_EQ(run.finish(), 0);
  const std::string& out = run.output();
  EXPECT_NE(out.find("\x1b"
                     "7\x1b[999;999H\x1b[6n\x1b"
                     "8\x1b[6n"),
            std::string::npos)
      << testing::PrintToString(out);
  EXPECT_NE(out.find("\x1b[1;39r"), std::string::npos) << "the model has the terminal's 40 rows";
  test::TestTerminal term(100, 40, terminalWidth);
  term.feed(out);
  EXPECT_EQ(term.rowText(39), "");
  EXPECT_EQ(term.rowText(38), "line 45");
  EXPECT_EQ(term.rowText(1), "line 8");
}

TEST(PosixConsole, AnUnknownSizeAnsweredNarrowClipsAtThatWidth) {
  // The far corner says 30 rows of 60 columns: the model takes the rows and
  // the mirror the width, so no cell goes beyond column 60.
  PtyRun::Options options;
  options.rows = 0;
  options.columns = 0;
  options.reply = [](int n) {
    return std::optional<CursorPosition>(n == 0 ? CursorPosition{30, 60} : CursorPosition{3, 1});
  };
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine("banner");  // before the take-over
    c.printLine(std::string(80, 'a'));
    c.printLine(std::string(59, 'b') + test::sjis("あ"));
    c.handBack();
  });
  ASSERT_EQ(run.finish(), 0);
  const std::string& out = run.output();
  EXPECT_NE(out.find("\x1b[1;29r"), std::string::npos) << testing::PrintToString(out);
  test::TestTerminal term(80, 30, terminalWidth);
  term.feed(out);
  EXPECT_LE(term.widestColumn(), 60);
  EXPECT_EQ(term.rowText(3), std::string(60, 'a'));
  EXPECT_EQ(term.rowText(4), std::string(59, 'b'));
}

TEST(PosixConsole, RetakeTakesTheRowsTheTerminalHasThen) {
  PtyRun::Options options;
  options.reply = [](int n) {
    return std::optional<CursorPosition>(n == 0 ? CursorPosition{1, 1} : CursorPosition{40, 1});
  };
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine("banner");  // before the take-over
    c.printLine("before");
    c.handBack();
    // The command makes the terminal larger.
    winsize size{40, 80, 0, 0};
    ioctl(STDOUT_FILENO, TIOCSWINSZ, &size);
    c.retake();
    for (int i = 1; i <= 3; ++i) c.printLine("after " + std::to_string(i));
    c.handBack();
  });
  ASSERT_EQ(run.finish(), 0);
  const std::string& out = run.output();
  const size_t second = out.find("\x1b[1;39r");
  ASSERT_NE(second, std::string::npos) << testing::PrintToString(out);
  test::TestTerminal term(80, 40, terminalWidth);
  term.feed(out.substr(second));
  EXPECT_EQ(term.rowText(37), "after 2") << "the scroll region reaches row 39";
  EXPECT_EQ(term.rowText(38), "after 3");
  EXPECT_EQ(term.rowText(40), "");
}

TEST(PosixConsole, ASlowLinkGetsTimeInProportionToItsFirstAnswer) {
  // The first answer takes 300 ms, the next 0.9 s (beyond the wait for a
  // first answer): waited for, in proportion, so it neither reaches the
  // shell nor stops the mirror.
  PtyRun::Options options;
  options.reply = [](int n) {
    return std::optional<CursorPosition>(n == 0 ? CursorPosition{2, 1} : CursorPosition{5, 1});
  };
  options.replyDelay = [](int n) { return n == 0 ? 300ms : 900ms; };
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine("banner");  // before the take-over
    c.printLine("first");
    c.handBack();
    c.retake();
    c.printLine("second");
    c.handBack();
  });
  ASSERT_EQ(run.finish(), 0);
  EXPECT_EQ(run.leftoverInput(), "") << "the late answer reached the shell";
  const std::string& out = run.output();
  EXPECT_EQ(out.find("\x1b[?7h\x1b[?25h"), std::string::npos) << "never fell back to lines";
  test::TestTerminal term(80, 25, terminalWidth);
  term.feed(out);
  EXPECT_EQ(term.rowText(5), "second") << testing::PrintToString(out);
}

TEST(PosixConsole, AResizeBetweenTheBytesOfAKeyDoesNotTearIt) {
  PtyRun run({}, [](Console& c) {
    c.takeOver();
    c.printLine("ready");
    for (Bytes key; (key = c.waitKey()) != "q";) c.printLine("key " + hex(key));
    c.handBack();
  });
  ASSERT_TRUE(run.waitFor("\x1b[1;24r")) << "never taken over";
  // F1 as ESC O P, the terminal resized after its first two bytes. A try
  // shows the fault only when its bytes came within the console's wait for
  // the rest of a sequence; a loaded machine may stretch the pauses past
  // it, and such a try is made again.
  constexpr int kTries = 6;
  int shown = 0;
  for (int attempt = 0; shown < kTries && attempt < 100; ++attempt) {
    const size_t before = run.output().size();
    const auto sent = Clock::now();
    run.send("\x1bO");
    std::this_thread::sleep_for(1ms);
    run.resize(attempt % 2 == 0 ? 79 : 80, 25);
    std::this_thread::sleep_for(1ms);
    run.send("P");
    const bool inTime = Clock::now() - sent < std::chrono::milliseconds(kSequenceWaitMs);
    // A whole key, or the last of a torn one.
    auto keys = [&] { return run.output().substr(before); };
    ASSERT_TRUE(run.waitUntil([&] {
      return keys().find("key 003b") != std::string::npos ||
             keys().find("key 50") != std::string::npos;
    }));
    if (!inTime) continue;
    ++shown;
    EXPECT_EQ(occurrences(keys(), "key "), 1) << "torn: " << testing::PrintToString(keys());
  }
  EXPECT_EQ(shown, kTries) << "the bytes never came within the wait";
  run.send("q");
  ASSERT_EQ(run.finish(), 0);
}

TEST(PosixConsole, TypeAheadNotAskedForIsGivenBack) {
  // Read with the cursor reply, never asked for: it belongs to the shell.
  // Putting it back needs TIOCSTI, which a kernel may allow only to root.
  std::string legacy;
  try {
    legacy = test::readFile("/proc/sys/dev/tty/legacy_tiocsti");
  } catch (const std::exception&) {
  }
  if (legacy.rfind("0", 0) == 0 && geteuid() != 0) GTEST_SKIP() << "TIOCSTI is refused here";
  PtyRun::Options options;
  options.typeAhead = "ls";
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine("quiet");
    c.handBack();
  });
  ASSERT_EQ(run.finish(), 0);
  EXPECT_EQ(run.leftoverInput(), "ls");
}

TEST(PosixConsole, EndingSignalsHandBackAndEndByTheSameSignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    // The first text goes out before the take-over; the query finds the
    // cursor after it.
    PtyRun::Options options;
    options.reply = [](int) { return std::optional<CursorPosition>(CursorPosition{1, 8}); };
    PtyRun run(options, [](Console& c) {
      c.takeOver();
      c.printText("waiting");
      c.waitKey();
      std::_Exit(0);  // never reached when the signal ends the run
    });
    ASSERT_TRUE(run.waitFor("waiting"));
    // The take-over follows the text: the signal is sent once it has begun
    // (a signal then waits until it is complete).
    ASSERT_TRUE(run.waitUntil([&] { return !userMode(run.mode()); })) << "never taken over";
    kill(run.job(), sig);
    EXPECT_EQ(run.finish(), 128 + sig);
    const std::string handBack = "\x1b[r\x1b[?7h\x1b[1;8H\x1b[0m\x1b[?25h";
    const std::string& out = run.output();
    ASSERT_GE(out.size(), handBack.size());
    EXPECT_EQ(out.substr(out.size() - handBack.size()), handBack);
    EXPECT_TRUE(userMode(run.mode()));
  }
}

TEST(PosixConsole, StopHandsBackAndContinueTakesOverAgain) {
  PtyRun::Options options;
  options.reply = [](int n) {
    // The first text goes out before the take-over; the query finds the
    // cursor after it.
    return std::optional<CursorPosition>(n == 0 ? CursorPosition{1, 8} : CursorPosition{10, 1});
  };
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printText("waiting");
    Bytes key = c.waitKey();
    c.printLine("key " + hex(key));
    c.handBack();
  });
  ASSERT_TRUE(run.waitFor("waiting"));
  ASSERT_TRUE(run.waitUntil([&] { return !userMode(run.mode()); })) << "never taken over";
  kill(run.job(), SIGTSTP);
  // Continued only once really stopped, as a shell would (it waits for the stop).
  ASSERT_TRUE(run.waitUntil([&] { return stopped(run.job()); })) << "not stopped";
  EXPECT_TRUE(userMode(run.mode())) << "stopped: terminal given back";
  EXPECT_TRUE(run.waitFor("\x1b[1;8H\x1b[0m\x1b[?25h"));
  const size_t before = run.output().size();
  kill(run.job(), SIGCONT);
  ASSERT_TRUE(run.waitUntil([&] { return !userMode(run.mode()); })) << "continued: taken again";
  ASSERT_TRUE(
      run.waitUntil([&] { return run.output().find("\x1b[6n", before) != std::string::npos; }));
  run.send("k");
  ASSERT_EQ(run.finish(), 0);
  test::TestTerminal term(80, 25, terminalWidth);
  term.feed(run.output().substr(before));
  EXPECT_EQ(term.rowText(10), "key 6b") << "output goes on where the cursor was found";
  EXPECT_TRUE(userMode(run.mode()));
}

TEST(PosixConsole, RetakeAfterACommand) {
  PtyRun::Options options;
  options.reply = [](int n) {
    return std::optional<CursorPosition>(n == 0 ? CursorPosition{3, 1} : CursorPosition{25, 5});
  };
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine("banner");  // before the take-over, on row 2
    c.printLine("before");
    c.handBack();
    // What a command might do: change the terminal's mode and end on the
    // last row without a line end.
    termios mode;
    tcgetattr(STDIN_FILENO, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    if (write(STDOUT_FILENO, "\x1b[25;1Hlast", 11) != 11) std::_Exit(2);
    c.retake();
    c.printText("after");
    c.handBack();
  });
  ASSERT_EQ(run.finish(), 0);
  test::TestTerminal term(80, 25, terminalWidth);
  term.placeCursor(2, 1);
  term.feed(run.output());
  EXPECT_EQ(term.rowText(24), "lastafter") << "the screen went up one row; output goes on after it";
  EXPECT_EQ(term.rowText(2), "before");
  EXPECT_EQ(term.rowText(25), "");
  EXPECT_EQ(term.row(), 24);
  EXPECT_EQ(term.column(), 10);
  EXPECT_EQ(term.regionBottom(), 25);
  const termios left = run.mode();
  EXPECT_FALSE(left.c_lflag & ECHO) << "the hand-back restores the mode the command left";
  EXPECT_TRUE(left.c_lflag & ICANON);
}

TEST(PosixConsole, HandlersLeaveAHandedBackTerminalAlone) {
  PtyRun run({}, [](Console& c) {
    c.takeOver();
    c.printText("run");
    c.handBack();
    termios mode;  // the command's own mode
    tcgetattr(STDIN_FILENO, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    if (write(STDOUT_FILENO, "command", 7) != 7) std::_Exit(2);
    pause();
  });
  ASSERT_TRUE(run.waitFor("command"));
  kill(run.job(), SIGTERM);
  EXPECT_EQ(run.finish(), 128 + SIGTERM);
  const std::string& out = run.output();
  EXPECT_EQ(out.substr(out.size() - 7), "command") << "nothing sent after the command's output";
  EXPECT_FALSE(run.mode().c_lflag & ICANON) << "the command's mode is left as it is";
}

TEST(PosixConsole, DiscardDropsTheKeysTypedSoFar) {
  PtyRun run({}, [](Console& c) {
    c.takeOver();
    c.printText("typed?");
    c.waitKey();  // "a"; "bc" came with it and waits
    c.discardTypeAhead();
    c.printText("discarded");
    c.printLine("key " + hex(c.waitKey()));
    c.handBack();
  });
  ASSERT_TRUE(run.waitFor("typed?"));
  run.send("abc");
  ASSERT_TRUE(run.waitFor("discarded"));
  run.send("z");
  ASSERT_EQ(run.finish(), 0);
  EXPECT_NE(run.output().find("key 7a"), std::string::npos) << run.output();
}

TEST(PosixConsole, ColourCodeOutsideTheTableIsError5) {
  auto console = makePlatformConsole();
  for (int code : {-1, 32}) {
    try {
      console->setForegroundColor(code);
      ADD_FAILURE() << code << " accepted";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number(), kErrIllegalArgument) << code;
    }
  }
  EXPECT_NO_THROW(console->setForegroundColor(31));
}

TEST(PosixConsole, NarrowTerminalGetsNoCellBeyondItsWidth) {
  PtyRun::Options options;
  options.columns = 60;
  // The first line goes out before the take-over, cut at the width as the
  // mirror cuts it; the query finds the cursor on the row after it.
  options.reply = [](int) { return std::optional<CursorPosition>(CursorPosition{2, 1}); };
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine(std::string(80, 'a'));
    c.printLine(std::string(59, 'b') + test::sjis("あ"));  // cut by the edge
    c.printLine(std::string(59, 'c') + test::sjis("↑"));   // drawn narrow: fits
    c.printText("ready");
    c.waitKey();
    c.printLine("");
    c.printLine(std::string(80, 'e') + test::sjis("あい"));
    c.printText(std::string(80, 'f'));  // a pending break at the hand-back
    c.handBack();
  });
  ASSERT_TRUE(run.waitFor("ready"));
  test::TestTerminal term(80, 25, terminalWidth);
  term.feed(run.output());
  EXPECT_LE(term.widestColumn(), 60);
  EXPECT_EQ(term.rowText(1), std::string(60, 'a'));
  EXPECT_EQ(term.rowText(2), std::string(59, 'b'));
  EXPECT_EQ(term.rowText(3), std::string(59, 'c') + "\xe2\x86\x91");
  const size_t before = run.output().size();
  // The resize signal is the job's before the key is sent.
  run.resize(40, 25);
  run.send("k");
  ASSERT_EQ(run.finish(), 0);
  term.forgetWidest();
  term.feed(run.output().substr(before));
  EXPECT_LE(term.widestColumn(), 40) << "the width is read again after SIGWINCH";
  EXPECT_EQ(term.rowText(5), std::string(40, 'e'));
  EXPECT_EQ(term.rowText(6), "\xe3\x81\x82\xe3\x81\x84");  // あい
}

TEST(PosixConsole, RedirectedInputWithATerminalForOutput) {
  PtyRun::Options options;
  options.input = PtyRun::Input::Pipe;
  options.pipeInput = test::sjis("あ") + "k";
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.printLine("key " + hex(c.waitKey()));
    c.printLine("key " + hex(c.waitKey()));
    try {
      c.waitKey();
    } catch (const InputEnded&) {
      c.printLine("ended");
    }
    c.handBack();
  });
  ASSERT_EQ(run.finish(), 0) << testing::PrintToString(run.output());
  EXPECT_NE(run.output().find("\x1b[1;24r"), std::string::npos)
      << "the query went through the output's terminal";
  EXPECT_NE(run.output().find("key 82a0"), std::string::npos) << "a lead byte with its trail";
  EXPECT_NE(run.output().find("key 6b"), std::string::npos);
  EXPECT_NE(run.output().find("ended"), std::string::npos) << "the end of input ends the wait";
  EXPECT_TRUE(userMode(run.mode()));
}

TEST(PosixConsole, DumbTerminalGetsPlainLines) {
  PtyRun::Options options;
  options.env.push_back("TERM=dumb");
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    c.setForegroundColor(4);
    c.printLine("plain");
    c.handBack();
  });
  ASSERT_EQ(run.finish(), 0);
  EXPECT_EQ(run.output(), "plain\r\n");
}

TEST(PosixConsole, ClosedOutputPipeDoesNotEndTheRun) {
  PtyRun::Options options;
  options.output = PtyRun::Output::ClosedPipe;
  PtyRun run(options, [](Console& c) {
    c.takeOver();
    for (int i = 0; i < 100; ++i) c.printLine("nobody reads this");
    c.beep();
    c.handBack();
  });
  EXPECT_EQ(run.finish(), 0) << "SIGPIPE ignored, the write errors dropped";
}

TEST(PosixConsole, AnyBytesPrintedStayOnTheScreen) {
  PtyRun run({}, [](Console& c) {
    c.takeOver();
    for (int lead = 0; lead < 256; ++lead) {
      std::string text(1, static_cast<char>(lead));
      for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
      c.setForegroundColor(lead % 32);
      c.printText(text);
    }
    c.printLine("end");
    c.handBack();
  });
  ASSERT_EQ(run.finish(30s), 0);
  test::TestTerminal term(80, 25, terminalWidth);
  term.feed(run.output());
  EXPECT_LE(term.widestColumn(), 80);
  EXPECT_TRUE(term.beyondWidth().empty());
  EXPECT_EQ(term.bells(), 257) << "each 07h is a beep (one text starts with one more)";
  for (unsigned char b : run.output()) {
    ASSERT_TRUE(b >= 0x20 || b == '\a' || b == '\r' || b == '\n' || b == 0x1b)
        << "a control byte of a text reached the terminal raw: " << +b;
    ASSERT_NE(b, 0x7f);
  }
}

}  // namespace
}  // namespace oblimaru
