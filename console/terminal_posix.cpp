// The console on a POSIX terminal: the screen model mirrored with VT
// sequences, keys read from standard input, and the terminal given back
// whichever way the run ends.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <optional>

#include "console/console.h"
#include "console/glyphs.h"
#include "console/key_decoder.h"
#include "console/redirected_writer.h"
#include "console/screen.h"
#include "console/vt_mirror.h"
#include "errortrap/run_error.h"
#include "gen/cp932.h"

namespace oblimaru {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the terminal has to answer the cursor query; after that the run
// goes on line by line.
constexpr milliseconds kReplyTimeout{500};
// How long after the query a late answer is still waited for when the
// terminal is handed back, so that it never reaches the shell.
constexpr milliseconds kLateReplyLimit{1000};
// The bytes of one key sequence arrive together; this is how long to wait
// for the rest of a sequence that has begun.
constexpr int kSequenceWaitMs = 30;
constexpr int kMaxRows = 1000;

// ---------------------------------------------------------------------------
// What the signal handlers need, prepared beforehand so that the handlers
// only write bytes and set terminal modes (both async-signal-safe).

constexpr size_t kHandBackCapacity = 512;
constexpr int kMaxTerminals = 2;

struct SignalShared {
  volatile sig_atomic_t owning = 0;  // the run owns the terminal
  // Two buffers of hand-back bytes: the main flow fills the one not in use,
  // then switches, so a handler always sees a whole one.
  char handBack[2][kHandBackCapacity];
  size_t handBackLength[2] = {0, 0};
  volatile sig_atomic_t active = 0;
  int outputFd = STDOUT_FILENO;
  int terminalFds[kMaxTerminals] = {-1, -1};
  termios restoreModes[kMaxTerminals];
  int terminalCount = 0;
  // 1: stopped after a hand-back by SIGTSTP and continued; 2: continued
  // while still owning the terminal (a SIGSTOP that cannot be caught).
  volatile sig_atomic_t resume = 0;
  volatile sig_atomic_t resized = 0;
};

SignalShared g;

void writeFromHandler(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void handBackFromHandler() {
  const int a = g.active;
  writeFromHandler(g.outputFd, g.handBack[a], g.handBackLength[a]);
  for (int i = 0; i < g.terminalCount; ++i) {
    tcsetattr(g.terminalFds[i], TCSADRAIN, &g.restoreModes[i]);
  }
}

void setDisposition(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

void raiseWithDefault(int sig) {
  setDisposition(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

// SIGTERM, SIGHUP, SIGINT: give the terminal back, then end by the same
// signal so that the parent sees it.
void onEndingSignal(int sig) {
  const int savedErrno = errno;
  if (g.owning) {
    g.owning = 0;
    handBackFromHandler();
  }
  raiseWithDefault(sig);
  errno = savedErrno;
}

void onStop(int sig) {
  const int savedErrno = errno;
  const bool owned = g.owning;
  if (owned) {
    g.owning = 0;
    handBackFromHandler();
  }
  raiseWithDefault(sig);
  // Continued: take the terminal back at the next console operation.
  setDisposition(sig, onStop);
  if (owned) g.resume = 1;
  errno = savedErrno;
}

void onContinue(int) {
  if (g.owning) g.resume = 2;
}

void onResize(int) { g.resized = 1; }

// The signals whose handlers touch the terminal, blocked while the main flow
// changes what the handlers see.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  // The mask from before the block, for a wait that lets the signals in.
  const sigset_t& previous() const { return old_; }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

// ---------------------------------------------------------------------------

// Printing never fails: a closed pipe or a hung-up terminal drops the rest.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone else made the file non-blocking; wait for room a while.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return;
    } else {
      return;
    }
  }
}

bool isTerminal(int fd) {
  termios t;
  return tcgetattr(fd, &t) == 0;
}

bool sameDevice(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev &&
         S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode);
}

// Waits until fd is readable or the time is up; false on timeout.
bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, timeoutMs);
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
    if (timeoutMs > 0) return false;  // a signal: let the caller look again
  }
}

enum class ReadResult { Byte, Nothing, Ended };

// Reads one byte if one is waiting within timeoutMs (0: do not wait).
ReadResult readByte(int fd, int timeoutMs, char& byte) {
  if (!waitReadable(fd, timeoutMs)) return ReadResult::Nothing;
  for (;;) {
    ssize_t n = read(fd, &byte, 1);
    if (n == 1) return ReadResult::Byte;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::Nothing;
    return ReadResult::Ended;  // end of file, or a hung-up terminal (EIO)
  }
}

// Removes the first cursor reply "ESC[row;colR" from bytes.
std::optional<CursorPosition> takeCursorReply(std::string& bytes) {
  for (size_t start = bytes.find('\x1b'); start != std::string::npos;
       start = bytes.find('\x1b', start + 1)) {
    DecodedKey d = decodeKey(std::string_view(bytes).substr(start), KeyEncoding::Utf8, false, true);
    if (d.kind == DecodedKey::Kind::CursorReply) {
      bytes.erase(start, d.length);
      return d.reply;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------

// The terminal's character set, found out only when a text or a key beyond
// ASCII needs it: setlocale and iconv cost time that an ASCII-only run never
// pays.
class TerminalGlyphs final : public GlyphSource {
 public:
  enum class Charset { Unknown, Utf8, ShiftJis, Other };

  Charset charset() {
    if (charset_ == Charset::Unknown) {
      std::setlocale(LC_CTYPE, "");
      if (localeIsUtf8()) {
        charset_ = Charset::Utf8;
      } else {
        std::string name = nl_langinfo(CODESET);
        std::string plain;
        for (char c : name) {
          if (c != '-' && c != '_') {
            plain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          }
        }
        charset_ = (plain == "SHIFTJIS" || plain == "SJIS" || plain == "CP932" ||
                    plain == "WINDOWS31J" || plain == "MSKANJI")
                       ? Charset::ShiftJis
                       : Charset::Other;
      }
    }
    return charset_;
  }

  Cp932Codec& codec() {
    if (!codec_) codec_ = std::make_unique<Cp932Codec>();
    return *codec_;
  }

  Glyph singleByte(unsigned char code) override {
    const Charset set = charset();
    if (code < 0x20 || code == 0x7F) {
      // The control pictures of Unicode (U+2400 on), one column each.
      if (set != Charset::Utf8) return {"?", 1};
      const char32_t picture = code == 0x7F ? 0x2421 : 0x2400 + code;
      return {utf8Of(picture), 1};
    }
    if (code >= 0xA1 && code <= 0xDF) {  // half-width katakana
      if (set == Charset::ShiftJis) return {std::string(1, static_cast<char>(code)), 1};
      if (set == Charset::Utf8) {
        if (auto text = codec().toUtf8(std::string(1, static_cast<char>(code)))) return {*text, 1};
      }
    }
    return {"?", 1};
  }

  Glyph doubleByte(std::uint16_t code) override {
    const std::string bytes{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    switch (charset()) {
      case Charset::ShiftJis:
        return {bytes, 2};
      case Charset::Utf8: {
        auto text = codec().toUtf8(bytes);
        if (!text) return {kGeta, 2};
        const int width = columnsOf(*text);
        if (width < 0) return {kGeta, 2};
        return {*text, width == 2 ? 2 : 1};
      }
      default:
        return {"??", 2};
    }
  }

 private:
  static constexpr const char* kGeta = "\xe3\x80\x93";  // 〓, for a code with no character

  static std::string utf8Of(char32_t c) {
    std::string s;
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
    return s;
  }

  // Columns the terminal gives one UTF-8 character, by wcwidth under the
  // UTF-8 LC_CTYPE; -1 when it is not printable.
  static int columnsOf(const std::string& text) {
    std::mbstate_t state{};
    wchar_t wide = 0;
    size_t n = std::mbrtowc(&wide, text.data(), text.size(), &state);
    if (n == 0 || n > text.size()) return -1;
    return wcwidth(wide);
  }

  Charset charset_ = Charset::Unknown;
  std::unique_ptr<Cp932Codec> codec_;
};

// ---------------------------------------------------------------------------

// The signals the run handles while it owns the terminal.
constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE};

class PosixConsole final : public Console {
 public:
  PosixConsole() = default;
  ~PosixConsole() override;
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  void takeOver() override;
  void handBack() override;
  void retake() override;
  void setForegroundColor(int code) override {
    if (!screen_->setColour(code)) raiseError(5);
  }
  void printText(std::string_view text) override { print(text, false); }
  void printLine(std::string_view text) override { print(text, true); }
  Bytes pollKey() override;
  Bytes waitKey() override;
  void discardTypeAhead() override;
  void beep() override;
  bool outputRedirected() const override { return mode_ == Mode::Redirected; }
  bool inputRedirected() const override { return !inputIsTerminal_; }

 private:
  enum class Mode { Mirror, Lines, Redirected };

  void print(std::string_view text, bool lineEnd);
  void lookAtSignals();
  void installHandlers();
  void restoreHandlers();
  void saveTerminalModes();
  void applyInputMode();
  void readTerminalSize();
  // Whether the output terminal turns LF into CR LF (OPOST with ONLCR).
  void readOutputMode();
  // Sends the take-over bytes and the cursor query; without an answer in
  // time the run goes on line by line.
  void startMirror(bool atRetake);
  std::optional<CursorPosition> queryCursor();
  void drainLateReply();
  void giveBackTypeAhead();
  void prepareHandBack();
  Bytes readTerminalKey();
  Bytes readRedirectedKey();

  Mode mode_ = Mode::Redirected;
  bool taken_ = false;
  bool inputIsTerminal_ = false;
  bool outputIsTerminal_ = false;
  int rows_ = 25;
  int width_ = kScreenColumns;
  bool newlineReturns_ = false;
  // The terminal the cursor query goes through: standard input when it is
  // the output's terminal, else a descriptor of our own (ownQueryFd_).
  int queryFd_ = -1;
  bool ownQueryFd_ = false;
  bool replyOutstanding_ = false;
  Clock::time_point queryTime_;
  // The terminals whose modes the run changes, with the modes to restore
  // and the input mode the run uses.
  int terminalFds_[kMaxTerminals] = {-1, -1};
  termios restoreModes_[kMaxTerminals];
  int terminalCount_ = 0;
  // Bytes read from the key terminal and not yet returned as keys.
  std::string keyBytes_;
  std::string queryBytes_;  // read from a query terminal that is not the key source
  bool handlersInstalled_ = false;
  struct sigaction oldActions_[std::size(kHandledSignals)];

  TerminalGlyphs glyphs_;
  std::unique_ptr<Screen> screen_ = std::make_unique<Screen>();
  std::unique_ptr<VtMirror> mirror_;
  RedirectedWriter redirected_;
};

PosixConsole::~PosixConsole() {
  handBack();
  restoreHandlers();
  if (ownQueryFd_) close(queryFd_);
}

void PosixConsole::installHandlers() {
  if (handlersInstalled_) return;
  for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
    const int sig = kHandledSignals[i];
    sigaction(sig, nullptr, &oldActions_[i]);
    // A signal the run was started to ignore (nohup) stays ignored.
    if (oldActions_[i].sa_handler == SIG_IGN) continue;
    switch (sig) {
      case SIGTSTP:
        setDisposition(sig, onStop);
        break;
      case SIGCONT:
        setDisposition(sig, onContinue);
        break;
      case SIGWINCH:
        setDisposition(sig, onResize);
        break;
      case SIGPIPE:  // write errors are dropped instead
        setDisposition(sig, SIG_IGN);
        break;
      default:
        setDisposition(sig, onEndingSignal);
        break;
    }
  }
  handlersInstalled_ = true;
}

void PosixConsole::restoreHandlers() {
  if (!handlersInstalled_) return;
  for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
    sigaction(kHandledSignals[i], &oldActions_[i], nullptr);
  }
  handlersInstalled_ = false;
}

void PosixConsole::saveTerminalModes() {
  for (int i = 0; i < terminalCount_; ++i) tcgetattr(terminalFds_[i], &restoreModes_[i]);
  for (int i = 0; i < terminalCount_; ++i) {
    g.terminalFds[i] = terminalFds_[i];
    g.restoreModes[i] = restoreModes_[i];
  }
  g.terminalCount = terminalCount_;
}

void PosixConsole::applyInputMode() {
  for (int i = 0; i < terminalCount_; ++i) {
    termios mode = restoreModes_[i];
    // Unechoed keys one at a time; ISIG off so that Ctrl-C is the key 03h.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    while (tcsetattr(terminalFds_[i], TCSANOW, &mode) != 0 && errno == EINTR) {
    }
  }
}

void PosixConsole::readOutputMode() {
  termios output;
  newlineReturns_ = outputIsTerminal_ && tcgetattr(STDOUT_FILENO, &output) == 0 &&
                    (output.c_oflag & OPOST) && (output.c_oflag & ONLCR);
}

void PosixConsole::readTerminalSize() {
  winsize size{};
  if (outputIsTerminal_ && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    width_ = size.ws_col > 0 ? size.ws_col : kScreenColumns;
    // The model keeps the rows it started with; below 2 rows there would be
    // no scroll area.
    if (!taken_) rows_ = size.ws_row > 0 ? std::clamp<int>(size.ws_row, 2, kMaxRows) : 25;
  }
  if (mirror_) mirror_->setWidth(width_);
}

void PosixConsole::takeOver() {
  if (taken_) return;
  SignalBlock block;
  inputIsTerminal_ = isTerminal(STDIN_FILENO);
  outputIsTerminal_ = isTerminal(STDOUT_FILENO);
  installHandlers();

  if (!outputIsTerminal_) {
    mode_ = Mode::Redirected;
  } else {
    const char* term = std::getenv("TERM");
    // A terminal that declares itself dumb understands no sequence at all.
    mode_ = (term != nullptr && std::strcmp(term, "dumb") == 0) ? Mode::Lines : Mode::Mirror;
  }
  if (mode_ == Mode::Mirror) {
    if (inputIsTerminal_ && sameDevice(STDIN_FILENO, STDOUT_FILENO)) {
      queryFd_ = STDIN_FILENO;
    } else {
      const char* name = ttyname(STDOUT_FILENO);
      queryFd_ = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
      if (queryFd_ < 0) queryFd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      ownQueryFd_ = queryFd_ >= 0;
      if (queryFd_ < 0) mode_ = Mode::Lines;
    }
  }
  terminalCount_ = 0;
  if (inputIsTerminal_) terminalFds_[terminalCount_++] = STDIN_FILENO;
  if (ownQueryFd_ && !(inputIsTerminal_ && sameDevice(STDIN_FILENO, queryFd_))) {
    terminalFds_[terminalCount_++] = queryFd_;
  }
  saveTerminalModes();
  applyInputMode();

  readTerminalSize();
  readOutputMode();
  // A new model only for a terminal whose rows differ from the first one's.
  if (screen_->rows() != rows_) screen_ = std::make_unique<Screen>(rows_);
  taken_ = true;
  if (mode_ == Mode::Mirror) {
    mirror_ = std::make_unique<VtMirror>(*screen_, glyphs_);
    mirror_->setWidth(width_);
    screen_->setObserver(mirror_.get());
    startMirror(false);
  }
  g.owning = 1;
  prepareHandBack();
}

std::optional<CursorPosition> PosixConsole::queryCursor() {
  std::string bytes(kTakeOverStart);
  bytes += kCursorQuery;
  writeAll(STDOUT_FILENO, bytes);
  queryTime_ = Clock::now();
  replyOutstanding_ = true;
  // Keys typed before the answer are kept for pollKey when they come from
  // the key terminal.
  std::string& buffer = queryFd_ == STDIN_FILENO ? keyBytes_ : queryBytes_;
  const auto deadline = queryTime_ + kReplyTimeout;
  for (;;) {
    if (auto reply = takeCursorReply(buffer)) {
      replyOutstanding_ = false;
      return reply;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    if (!waitReadable(queryFd_, static_cast<int>(left))) continue;
    char chunk[256];
    ssize_t n = read(queryFd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return std::nullopt;
    }
  }
}

void PosixConsole::startMirror(bool atRetake) {
  mirror_->setNewlineReturns(newlineReturns_);
  auto reply = queryCursor();
  queryBytes_.clear();
  if (!reply) {
    // No answer: line by line from here on, and the sequences undone.
    mode_ = Mode::Lines;
    screen_->setObserver(nullptr);
    writeAll(STDOUT_FILENO, kLineModeStart);
    return;
  }
  CursorPosition cursor{std::clamp(reply->row, 1, rows_),
                        std::clamp(reply->column, 1, kScreenColumns + 1)};
  // After a command that ended on the last row the whole screen goes up one
  // row, so its output stays in sight and the run goes on below it.
  const bool scrollFirst = atRetake && cursor.row >= rows_;
  if (scrollFirst) cursor.row = rows_ - 1;
  screen_->forget(cursor);
  writeAll(STDOUT_FILENO, mirror_->start(scrollFirst));
}

void PosixConsole::prepareHandBack() {
  std::string bytes = mode_ == Mode::Mirror ? mirror_->handBackBytes() : std::string();
  if (bytes.size() > kHandBackCapacity) bytes = "\x1b[r\x1b[?7h\x1b[0m\x1b[?25h";
  const int next = 1 - g.active;
  std::memcpy(g.handBack[next], bytes.data(), bytes.size());
  g.handBackLength[next] = bytes.size();
  g.active = next;
}

void PosixConsole::drainLateReply() {
  if (!replyOutstanding_ || queryFd_ < 0) return;
  std::string& buffer = queryFd_ == STDIN_FILENO ? keyBytes_ : queryBytes_;
  for (;;) {
    if (takeCursorReply(buffer)) {
      replyOutstanding_ = false;
      break;
    }
    // Waited for only until the limit; what has already come (during a
    // command, say) is always looked at.
    const auto left =
        std::chrono::duration_cast<milliseconds>(queryTime_ + kLateReplyLimit - Clock::now())
            .count();
    if (!waitReadable(queryFd_, static_cast<int>(std::max<long>(left, 0)))) break;
    char chunk[64];
    ssize_t n = read(queryFd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  queryBytes_.clear();
}

void PosixConsole::giveBackTypeAhead() {
  // Keys read while waiting for the cursor reply but never asked for belong
  // to whatever reads the terminal next. Putting them back needs TIOCSTI,
  // which a system may refuse; then they are lost.
  if (inputIsTerminal_) {
    for (char c : keyBytes_) {
      if (ioctl(STDIN_FILENO, TIOCSTI, &c) != 0) break;
    }
  }
  keyBytes_.clear();
}

void PosixConsole::handBack() {
  SignalBlock block;
  if (!g.owning) return;
  g.owning = 0;
  if (mode_ == Mode::Mirror) writeAll(STDOUT_FILENO, mirror_->handBackBytes());
  drainLateReply();
  for (int i = 0; i < terminalCount_; ++i) {
    while (tcsetattr(terminalFds_[i], TCSADRAIN, &restoreModes_[i]) != 0 && errno == EINTR) {
    }
  }
  // In the user's mode again, so they are echoed and edited as if typed now.
  giveBackTypeAhead();
}

void PosixConsole::retake() {
  SignalBlock block;
  if (!taken_) return;
  // The mode the command left is the one the next hand-back restores; when
  // the terminal was never handed back (continued after SIGSTOP) the saved
  // one still holds.
  if (!g.owning) saveTerminalModes();
  g.owning = 0;
  applyInputMode();
  readTerminalSize();
  readOutputMode();
  if (mode_ == Mode::Mirror) startMirror(true);
  g.owning = 1;
  prepareHandBack();
}

void PosixConsole::lookAtSignals() {
  if (g.resized) {
    g.resized = 0;
    readTerminalSize();
    if (g.owning) prepareHandBack();
  }
  if (g.resume) {
    g.resume = 0;
    retake();
  }
}

void PosixConsole::print(std::string_view text, bool lineEnd) {
  lookAtSignals();
  std::string out;
  switch (mode_) {
    case Mode::Mirror:
      screen_->print(text, lineEnd);
      out = mirror_->takeOutput();
      break;
    case Mode::Lines: {
      std::string raw;
      redirected_.print(text, lineEnd, raw);
      out = convertLineOutput(raw, glyphs_);
      // The same line ends reach the terminal when the tty adds the CR itself.
      if (newlineReturns_) {
        for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
      }
      break;
    }
    case Mode::Redirected:
      redirected_.print(text, lineEnd, out);
      break;
  }
  // Ready before the bytes go out: a signal that comes while they are
  // written leaves the cursor after them, never on them.
  if (mode_ == Mode::Mirror) prepareHandBack();
  writeAll(STDOUT_FILENO, out);
}

void PosixConsole::beep() {
  lookAtSignals();
  writeAll(STDOUT_FILENO, "\a");
}

Bytes PosixConsole::readRedirectedKey() {
  char b;
  // Redirected input is read as a file is: each byte waited for.
  if (readByte(STDIN_FILENO, -1, b) != ReadResult::Byte) throw InputEnded{};
  Bytes key(1, b);
  char trail;
  if (isLeadByte(b) && readByte(STDIN_FILENO, -1, trail) == ReadResult::Byte) key += trail;
  return key;
}

Bytes PosixConsole::readTerminalKey() {
  for (;;) {
    // Bytes are read one at a time, so that keys beyond this one stay in the
    // terminal for whatever reads it after the run.
    char b;
    if (keyBytes_.empty()) {
      ReadResult r = readByte(STDIN_FILENO, 0, b);
      if (r == ReadResult::Nothing) return {};
      if (r == ReadResult::Ended) throw InputEnded{};  // the terminal hung up
      keyBytes_ += b;
    }
    const auto encoding = static_cast<unsigned char>(keyBytes_[0]) >= 0x80 &&
                                  glyphs_.charset() != TerminalGlyphs::Charset::Utf8
                              ? KeyEncoding::ShiftJis
                              : KeyEncoding::Utf8;
    DecodedKey d = decodeKey(keyBytes_, encoding, false, replyOutstanding_);
    while (d.kind == DecodedKey::Kind::Incomplete) {
      const bool more = readByte(STDIN_FILENO, kSequenceWaitMs, b) == ReadResult::Byte;
      if (more) keyBytes_ += b;
      d = decodeKey(keyBytes_, encoding, !more, replyOutstanding_);
    }
    keyBytes_.erase(0, d.length);
    switch (d.kind) {
      case DecodedKey::Kind::Key:
        return d.key;
      case DecodedKey::Kind::Utf8Character:
        if (auto bytes = glyphs_.codec().fromUtf8(d.key)) return *bytes;
        return "?";  // a character code page 932 does not have is still a key
      case DecodedKey::Kind::CursorReply:
        replyOutstanding_ = false;
        break;
      case DecodedKey::Kind::Dropped:
      case DecodedKey::Kind::Incomplete:
        break;
    }
  }
}

Bytes PosixConsole::pollKey() {
  lookAtSignals();
  return inputIsTerminal_ ? readTerminalKey() : readRedirectedKey();
}

Bytes PosixConsole::waitKey() {
  for (;;) {
    Bytes key = pollKey();
    if (!key.empty()) return key;
    // Sleep until a byte comes. The signals are let in only inside the wait,
    // so one that came just before it (a continue after a stop) is not
    // slept through.
    SignalBlock block;
    if (g.resume || g.resized) continue;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    ppoll(&p, 1, nullptr, &block.previous());
  }
}

void PosixConsole::discardTypeAhead() {
  lookAtSignals();
  if (inputIsTerminal_) tcflush(STDIN_FILENO, TCIFLUSH);
  keyBytes_.clear();
}

}  // namespace

std::unique_ptr<Console> makePlatformConsole() { return std::make_unique<PosixConsole>(); }

}  // namespace oblimaru
