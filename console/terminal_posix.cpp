// The console on a POSIX terminal: the screen model mirrored with VT
// sequences, keys read from standard input, and the terminal given back
// whichever way the run ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "console/console.h"
#include "console/glyphs.h"
#include "console/handback_signals_posix.h"
#include "console/key_decoder.h"
#include "console/redirected_writer.h"
#include "console/screen.h"
#include "console/terminal_io_posix.h"
#include "console/vt_mirror.h"
#include "sys/fd_posix.h"
#include "text/locale_charset_posix.h"

namespace oblimaru {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the terminal has to answer the cursor query; after that the run
// goes on line by line. Once the terminal has answered, a slow link gets
// time in proportion to its first answer, up to the cap.
constexpr milliseconds kReplyTimeout{500};
constexpr int kReplyTimeoutFactor = 5;
constexpr milliseconds kReplyTimeoutCap{3000};
// How long after the query a late answer is still waited for when the
// terminal is handed back, so that it never reaches the shell; likewise in
// proportion to the first answer once there was one.
constexpr milliseconds kLateReplyLimit{1000};
constexpr int kLateReplyFactor = 10;
constexpr milliseconds kLateReplyCap{6000};
// Sent before the cursor query when the terminal does not tell its size:
// the cursor to the far corner and asked for, then put back.
constexpr std::string_view kSizeQuery =
    "\x1b"
    "7\x1b[999;999H\x1b[6n\x1b"
    "8";
// The bytes of one key sequence arrive together; this is how long to wait
// for the rest of a sequence that has begun.
constexpr int kSequenceWaitMs = 30;
constexpr int kMaxRows = 1000;

// Removes the first cursor reply "ESC[row;colR" from bytes.
std::optional<CursorPosition> takeCursorReply(std::string& bytes) {
  for (std::size_t start = bytes.find('\x1b'); start != std::string::npos;
       start = bytes.find('\x1b', start + 1)) {
    DecodedKey d = decodeKey(std::string_view(bytes).substr(start), KeyEncoding::Utf8, false, true);
    if (d.kind == DecodedKey::Kind::CursorReply) {
      bytes.erase(start, d.length);
      return d.reply;
    }
  }
  return std::nullopt;
}

class PosixConsole final : public Console {
 public:
  PosixConsole() = default;
  ~PosixConsole() override { handBack(); }
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  void takeOver() override;
  void handBack() override;
  void retake() override;
  void printText(std::string_view text) override { print(text, false); }
  void printLine(std::string_view text) override { print(text, true); }
  Bytes pollKey() override;
  Bytes waitKey() override;
  void discardTypeAhead() override;
  void beep() override;
  bool outputRedirected() const override { return mode_ == Mode::Redirected; }
  bool inputRedirected() const override { return !inputIsTerminal_; }

 protected:
  void applyForegroundColor(int code) override {
    colour_ = code;
    if (screen_) (void)screen_->setColour(code);
  }

 private:
  enum class Mode { Mirror, Lines, Redirected };

  void print(std::string_view text, bool lineEnd);
  void lookAtSignals();
  // Whether the run is in the foreground process group of the terminal fd:
  // only then does it change the terminal's mode or send a query.
  static bool inForeground(int fd);
  // Sets the input mode on the terminals (once until the next hand-back),
  // when the run is in their foreground; false when it is not.
  bool applyInputMode();
  // Before a key is read from a terminal: its mode is set now if it was not.
  void needKeys();
  // Mirror when the output terminal can be mirrored and the run is in its
  // foreground; else line by line.
  void chooseTerminalMode();
  void readTerminalSize();
  // Whether the output terminal turns LF into CR LF (OPOST with ONLCR).
  void readOutputMode();
  // Sends the take-over bytes and the cursor query; without an answer in
  // time the run goes on line by line.
  void startMirror();
  // The cursor query (after the size query when sizeUnknown_); nullopt
  // when the terminal did not answer in time.
  std::optional<CursorPosition> queryCursor();
  milliseconds replyTimeout() const;
  milliseconds lateReplyLimit() const;
  void noteReply();
  void drainLateReply();
  void giveBackTypeAhead();
  void prepareHandBack();
  // How the terminal's keys beyond ASCII come, by the locale.
  KeyEncoding keyEncoding();
  Bytes readTerminalKey();
  Bytes readRedirectedKey();

  Mode mode_ = Mode::Redirected;
  bool taken_ = false;
  bool inputIsTerminal_ = false;
  bool outputIsTerminal_ = false;
  // The output terminal could be mirrored: not a dumb one, a query terminal
  // found, and it has not stayed silent.
  bool mirrorable_ = false;
  // The run has set the input mode (the hand-back puts the saved one back).
  bool modeSet_ = false;
  // A key has been asked for: the mode stays set for keys from then on.
  bool keysWanted_ = false;
  bool sizeUnknown_ = false;
  int colour_ = 7;
  int rows_ = 25;
  int width_ = kScreenColumns;
  bool newlineReturns_ = false;
  // The terminal the cursor query goes through: standard input when it is
  // the output's terminal, else a descriptor of our own (ownQueryFd_).
  int queryFd_ = -1;
  UniqueFd ownQueryFd_;
  bool replyOutstanding_ = false;
  bool retaking_ = false;
  Clock::time_point queryTime_;
  // How long the terminal took to answer the first query that it answered.
  std::optional<milliseconds> firstReply_;
  // Bytes read from the key terminal and not yet returned as keys.
  std::string keyBytes_;
  std::string queryBytes_;  // read from a query terminal that is not the key source

  std::optional<HandBackSignals> signals_;
  LocaleCharset charset_;
  CharsetGlyphs glyphs_{charset_};
  // Made at the first mirror: a run line by line or redirected never needs it.
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<VtMirror> mirror_;
  RedirectedWriter redirected_;
};

bool PosixConsole::inForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group >= 0 && group == getpgrp();
}

bool PosixConsole::applyInputMode() {
  if (modeSet_) return true;
  const std::span<const int> terminals = signals_->terminals();
  if (terminals.empty()) return false;
  // From the background, a mode change would stop the run (SIGTTOU).
  for (int fd : terminals) {
    if (!inForeground(fd)) return false;
  }
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    termios mode = signals_->savedMode(static_cast<int>(i));
    // Unechoed keys one at a time; ISIG off so that Ctrl-C is the key 03h.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    retryOnEintr([&] { return tcsetattr(terminals[i], TCSANOW, &mode); });
  }
  modeSet_ = true;
  signals_->setOwning(true);
  return true;
}

void PosixConsole::needKeys() {
  keysWanted_ = true;
  if (modeSet_ || !inputIsTerminal_) return;
  HandBackSignals::Block block;
  // Not in the foreground: the read stops the run by job control, as any
  // program reading its terminal from the background is stopped.
  applyInputMode();
}

void PosixConsole::readOutputMode() {
  termios output;
  newlineReturns_ = outputIsTerminal_ && tcgetattr(STDOUT_FILENO, &output) == 0 &&
                    (output.c_oflag & OPOST) && (output.c_oflag & ONLCR);
}

void PosixConsole::readTerminalSize() {
  winsize size{};
  if (outputIsTerminal_ && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    // A serial or virtual machine console tells 0 x 0: the mirror asks the
    // terminal itself.
    sizeUnknown_ = size.ws_row == 0 || size.ws_col == 0;
    width_ = size.ws_col > 0 ? size.ws_col : kScreenColumns;
    // Below 2 rows there would be no scroll area.
    rows_ = size.ws_row > 0 ? std::clamp<int>(size.ws_row, 2, kMaxRows) : 25;
  }
  if (mirror_) mirror_->setWidth(width_);
}

void PosixConsole::takeOver() {
  if (taken_) return;
  HandBackSignals::Block block;
  inputIsTerminal_ = isTerminal(STDIN_FILENO);
  outputIsTerminal_ = isTerminal(STDOUT_FILENO);
  // Without a terminal the run changes no mode and draws no screen: nothing
  // to hand back, so the ending signals keep their default action.
  signals_.emplace(STDOUT_FILENO, inputIsTerminal_ || outputIsTerminal_
                                      ? HandBackSignals::Handlers::Terminal
                                      : HandBackSignals::Handlers::Redirected);

  mode_ = outputIsTerminal_ ? Mode::Lines : Mode::Redirected;
  const char* term = std::getenv("TERM");
  // A terminal that declares itself dumb understands no sequence at all.
  mirrorable_ = outputIsTerminal_ && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  if (mirrorable_) {
    if (inputIsTerminal_ && sameDevice(STDIN_FILENO, STDOUT_FILENO)) {
      queryFd_ = STDIN_FILENO;
    } else {
      const char* name = ttyname(STDOUT_FILENO);
      if (name != nullptr) ownQueryFd_ = UniqueFd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
      if (!ownQueryFd_) ownQueryFd_ = UniqueFd(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
      queryFd_ = ownQueryFd_.get();
      if (queryFd_ < 0) mirrorable_ = false;
    }
  }
  std::vector<int> terminals;
  if (inputIsTerminal_) terminals.push_back(STDIN_FILENO);
  if (ownQueryFd_ && !(inputIsTerminal_ && sameDevice(STDIN_FILENO, queryFd_))) {
    terminals.push_back(queryFd_);
  }
  // Only read here: a run that needs no key and is not mirrored never
  // changes a terminal's mode.
  signals_->saveModes(terminals);
  taken_ = true;
  chooseTerminalMode();
}

void PosixConsole::chooseTerminalMode() {
  readTerminalSize();
  readOutputMode();
  const bool mirror = mirrorable_ && inForeground(STDOUT_FILENO) && applyInputMode();
  if (!mirror) {
    if (mode_ == Mode::Mirror) screen_->setObserver(nullptr);
    if (mode_ != Mode::Redirected) mode_ = Mode::Lines;
    // Keys, or a late answer to drain unechoed at the hand-back, still
    // want the input mode.
    if (keysWanted_ || replyOutstanding_) applyInputMode();
    prepareHandBack();
    return;
  }
  mode_ = Mode::Mirror;
  startMirror();
  if (mode_ != Mode::Mirror && !keysWanted_ && !replyOutstanding_) {
    // Line by line after all, and no answer to wait for (the query was not
    // sent): the mode was set for the mirror only. A silent terminal keeps
    // it until the hand-back, so that a late answer is never echoed.
    signals_->setOwning(false);
    giveBackTypeAhead();
    signals_->restoreModes();
    modeSet_ = false;
  }
  prepareHandBack();
}

milliseconds PosixConsole::replyTimeout() const {
  if (!firstReply_) return kReplyTimeout;
  return std::clamp(*firstReply_ * kReplyTimeoutFactor, kReplyTimeout, kReplyTimeoutCap);
}

milliseconds PosixConsole::lateReplyLimit() const {
  if (!firstReply_) return kLateReplyLimit;
  return std::clamp(*firstReply_ * kLateReplyFactor, kLateReplyLimit, kLateReplyCap);
}

void PosixConsole::noteReply() {
  replyOutstanding_ = false;
  if (!firstReply_) {
    firstReply_ = std::chrono::duration_cast<milliseconds>(Clock::now() - queryTime_);
  }
}

std::optional<CursorPosition> PosixConsole::queryCursor() {
  std::string bytes(kTakeOverStart);
  if (sizeUnknown_) bytes += kSizeQuery;
  bytes += kCursorQuery;
  writeAll(STDOUT_FILENO, bytes);
  queryTime_ = Clock::now();
  replyOutstanding_ = true;
  bool sizeAsked = sizeUnknown_;
  // Keys typed before the answer are kept for pollKey when they come from
  // the key terminal.
  std::string& buffer = queryFd_ == STDIN_FILENO ? keyBytes_ : queryBytes_;
  const auto deadline = queryTime_ + replyTimeout();
  for (;;) {
    if (auto reply = takeCursorReply(buffer)) {
      if (sizeAsked) {
        // The far corner: the terminal's size. The model takes its rows.
        sizeAsked = false;
        rows_ = std::clamp(reply->row, 2, kMaxRows);
        width_ = std::max(reply->column, 1);
        mirror_->setWidth(width_);
        continue;
      }
      noteReply();
      return reply;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    if (!waitReadable(queryFd_, static_cast<int>(left))) continue;
    char chunk[256];
    const ssize_t n = read(queryFd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return std::nullopt;
    }
  }
}

void PosixConsole::startMirror() {
  // Every cell is unknown at a retake anyway, so the model takes the rows
  // the terminal has now.
  const auto newScreen = [&] {
    if (screen_ && mirror_ && screen_->rows() == rows_) return;
    if (screen_) screen_->setObserver(nullptr);
    if (!screen_ || screen_->rows() != rows_) {
      screen_ = std::make_unique<Screen>(rows_);
      (void)screen_->setColour(colour_);
    }
    mirror_ = std::make_unique<VtMirror>(*screen_, glyphs_);
  };
  newScreen();
  mirror_->setWidth(width_);
  mirror_->setNewlineReturns(newlineReturns_);
  // Keys already typed belong to whatever reads the terminal next: with
  // input pending the query would read them, so it is not sent. A retake
  // goes on as from the last row; a take-over goes line by line.
  int pending = 0;
  const bool keysPending = ioctl(queryFd_, FIONREAD, &pending) == 0 && pending > 0;
  std::optional<CursorPosition> reply;
  if (!keysPending) {
    reply = queryCursor();
  } else if (retaking_) {
    writeAll(STDOUT_FILENO, kTakeOverStart);
    reply = CursorPosition{rows_, 1};
  }
  queryBytes_.clear();
  newScreen();  // the size query may have told other rows
  if (!reply) {
    // No answer: line by line from here on, and the sequences undone. A
    // terminal that stayed silent is not asked again.
    if (!keysPending) {
      mirrorable_ = false;
      writeAll(STDOUT_FILENO, kLineModeStart);
    }
    mode_ = Mode::Lines;
    screen_->setObserver(nullptr);
    return;
  }
  screen_->setObserver(mirror_.get());
  CursorPosition cursor{std::clamp(reply->row, 1, rows_),
                        std::clamp(reply->column, 1, kScreenColumns + 1)};
  // A cursor on the last row (a used terminal's prompt is there; a command
  // ended there): the whole screen goes up one row, so what is there stays
  // in sight and the run goes on below it, inside the scroll region. The
  // run never writes on the terminal's last row, which a terminal has no
  // function-key line to cover.
  const bool scrollFirst = cursor.row >= rows_;
  if (scrollFirst) cursor.row = rows_ - 1;
  screen_->forget(cursor);
  writeAll(STDOUT_FILENO, mirror_->start(scrollFirst));
}

void PosixConsole::prepareHandBack() {
  signals_->prepare(mode_ == Mode::Mirror ? mirror_->handBackBytes() : std::string());
}

void PosixConsole::drainLateReply() {
  if (!replyOutstanding_ || queryFd_ < 0) return;
  std::string& buffer = queryFd_ == STDIN_FILENO ? keyBytes_ : queryBytes_;
  for (;;) {
    if (takeCursorReply(buffer)) {
      noteReply();
      break;
    }
    // Waited for only until the limit; what has already come (during a
    // command, say) is always looked at.
    const auto left =
        std::chrono::duration_cast<milliseconds>(queryTime_ + lateReplyLimit() - Clock::now())
            .count();
    if (!waitReadable(queryFd_, static_cast<int>(std::max<decltype(left)>(left, 0)))) break;
    char chunk[64];
    const ssize_t n = read(queryFd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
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
  // A handler only ever clears the ownership, so a run that does not own the
  // terminal needs no block to see that there is nothing to give back.
  if (!signals_ || !signals_->owning()) return;
  HandBackSignals::Block block;
  if (!signals_->owning()) return;
  signals_->setOwning(false);
  if (!modeSet_) return;
  if (mode_ == Mode::Mirror) writeAll(STDOUT_FILENO, mirror_->handBackBytes());
  drainLateReply();
  // Given back while echo is still off: the next reader gets them once,
  // and echoes them itself if it echoes at all.
  giveBackTypeAhead();
  signals_->restoreModes();
  modeSet_ = false;
}

void PosixConsole::retake() {
  if (!taken_) return;
  HandBackSignals::Block block;
  // The mode the command left is the one the next hand-back restores; when
  // the terminal was never handed back (continued after SIGSTOP) the saved
  // one still holds.
  if (!signals_->owning()) signals_->saveModes();
  signals_->setOwning(false);
  modeSet_ = false;
  retaking_ = true;
  chooseTerminalMode();
  retaking_ = false;
}

void PosixConsole::lookAtSignals() {
  if (!signals_) return;
  if (signals_->takeResize()) {
    readTerminalSize();
    if (signals_->owning()) prepareHandBack();
  }
  if (signals_->takeResume()) retake();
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
        for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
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

KeyEncoding PosixConsole::keyEncoding() {
  switch (charset_.kind()) {
    case TerminalCharset::Kind::Unicode:
      return KeyEncoding::Utf8;
    case TerminalCharset::Kind::ShiftJis:
      return KeyEncoding::ShiftJis;
    case TerminalCharset::Kind::Other:
      break;
  }
  // Under the C locale nothing converts: the bytes stay as they came.
  return charset_.converts() ? KeyEncoding::Other : KeyEncoding::ShiftJis;
}

Bytes PosixConsole::readTerminalKey() {
  for (;;) {
    // Bytes are read one at a time, so that keys beyond this one stay in the
    // terminal for whatever reads it after the run.
    char b;
    if (keyBytes_.empty()) {
      const ReadResult r = readByte(STDIN_FILENO, 0, b);
      if (r == ReadResult::Nothing) return {};
      if (r == ReadResult::Ended) throw InputEnded{};  // the terminal hung up
      keyBytes_ += b;
    }
    // The locale is looked at only for a byte beyond ASCII.
    const KeyEncoding encoding =
        static_cast<unsigned char>(keyBytes_[0]) >= 0x80 ? keyEncoding() : KeyEncoding::Utf8;
    const CharacterLength measure = [this](std::string_view bytes) {
      return charset_.characterLength(bytes);
    };
    DecodedKey d = decodeKey(keyBytes_, encoding, false, replyOutstanding_, measure);
    if (d.kind == DecodedKey::Kind::Incomplete) {
      // The rest of a sequence comes within milliseconds. A signal (a
      // resize) would end the wait early and tear the key, so the handled
      // signals wait until the key is whole.
      HandBackSignals::Block block;
      while (d.kind == DecodedKey::Kind::Incomplete) {
        const bool more = readByte(STDIN_FILENO, kSequenceWaitMs, b) == ReadResult::Byte;
        if (more) keyBytes_ += b;
        d = decodeKey(keyBytes_, encoding, !more, replyOutstanding_, measure);
      }
    }
    keyBytes_.erase(0, d.length);
    switch (d.kind) {
      case DecodedKey::Kind::Key:
        return d.key;
      case DecodedKey::Kind::Character:
        // UTF-8 or the locale's set (EUC-JP...) through the converter the
        // screen's text goes through the other way.
        if (auto bytes = charset_.toCp932(d.key)) return *bytes;
        return "?";  // a character code page 932 does not have is still a key
      case DecodedKey::Kind::CursorReply:
        noteReply();
        break;
      case DecodedKey::Kind::Dropped:
      case DecodedKey::Kind::Incomplete:
        break;
    }
  }
}

Bytes PosixConsole::pollKey() {
  lookAtSignals();
  needKeys();
  return inputIsTerminal_ ? readTerminalKey() : readRedirectedKey();
}

Bytes PosixConsole::waitKey() {
  for (;;) {
    Bytes key = pollKey();
    if (!key.empty()) return key;
    // Sleep until a byte comes. The signals are let in only inside the wait,
    // so one that came just before it (a continue after a stop) is not
    // slept through.
    HandBackSignals::Block block;
    if (signals_ && signals_->eventPending()) continue;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    ppoll(&p, 1, nullptr, &block.previous());
  }
}

void PosixConsole::discardTypeAhead() {
  lookAtSignals();
  needKeys();
  if (inputIsTerminal_) tcflush(STDIN_FILENO, TCIFLUSH);
  keyBytes_.clear();
}

}  // namespace

std::unique_ptr<Console> makePlatformConsole() { return std::make_unique<PosixConsole>(); }

}  // namespace oblimaru
