// The console on a POSIX terminal: the screen model mirrored with VT
// sequences, keys read from standard input, and the terminal given back
// whichever way the run ends. It joins three owners: the terminal's
// ownership (modes, foreground, hand-back signals), the cursor query, and
// the output sink chosen at each take-over.
//
// The run's first line (the banner) needs no model: it goes out before the
// terminal is taken over, in one write, and the take-over (the input mode,
// the cursor query, the model) waits until the run has more to show. A
// quiet run asks the terminal nothing.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "console/console.h"
#include "console/cursor_query_posix.h"
#include "console/glyphs.h"
#include "console/handback_signals_posix.h"
#include "console/key_decoder.h"
#include "console/output_sink_posix.h"
#include "console/screen.h"
#include "console/terminal_io_posix.h"
#include "console/terminal_ownership_posix.h"
#include "console/vt_mirror.h"
#include "text/locale_charset_posix.h"

namespace oblimaru {

namespace {

constexpr int kMaxRows = 1000;

// What the output terminal tells of itself, read at each take-over.
struct TerminalGeometry {
  int rows = 25;
  int width = kScreenColumns;
  // A serial or virtual machine console tells 0 x 0: the mirror asks the
  // terminal itself.
  bool sizeUnknown = false;
  // The tty turns LF into CR LF (OPOST with ONLCR).
  bool newlineReturns = false;
};

void readTerminalSize(TerminalGeometry& geometry) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return;
  geometry.sizeUnknown = size.ws_row == 0 || size.ws_col == 0;
  geometry.width = size.ws_col > 0 ? size.ws_col : kScreenColumns;
  // Below 2 rows there would be no scroll area.
  geometry.rows = size.ws_row > 0 ? std::clamp<int>(size.ws_row, 2, kMaxRows) : 25;
}

bool readNewlineReturns() {
  termios output;
  return tcgetattr(STDOUT_FILENO, &output) == 0 && (output.c_oflag & OPOST) &&
         (output.c_oflag & ONLCR);
}

bool dumbTerminal() {
  // A terminal that declares itself dumb understands no sequence at all.
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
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
  bool outputRedirected() const override { return !ownership_.outputIsTerminal(); }
  bool inputRedirected() const override { return !ownership_.inputIsTerminal(); }

 protected:
  void applyForegroundColor(int code) override {
    mirror_.setColour(code);
    colourLine_.setColour(code);
  }

 private:
  void print(std::string_view text, bool lineEnd);
  void lookAtSignals();
  // The sink of the first line, before the take-over.
  StreamSink* chooseFirstLineSink();
  // Writes what the first line has so far; the take-over comes next.
  void endFirstLine();
  // The take-over proper, at the first output or key beyond the first line.
  void takeTerminal();
  // The terminals whose modes the run changes, their modes saved.
  void saveTerminalModes();
  // Mirror when the output terminal can be mirrored and the run is in its
  // foreground; else line by line.
  void chooseSink();
  void readTerminalSize();
  // Sends the take-over bytes and the cursor query; without an answer in
  // time the run goes on line by line.
  void startMirror();
  // The cursor the mirror starts from: the query's answer, or without a
  // query the last row at a retake; nullopt: no answer, line by line.
  std::optional<CursorPosition> askCursor();
  void giveBackTypeAhead();
  void prepareHandBack() { ownership_.prepareHandBack(sink_->handBackBytes()); }
  // How the terminal's keys beyond ASCII come, by the locale.
  KeyEncoding keyEncoding();
  Bytes readTerminalKey();
  // The bytes of a key sequence that has begun in keyBytes_, waited for.
  DecodedKey readRestOfKey(KeyEncoding encoding, const CharacterLength& measure);
  Bytes readRedirectedKey();

  TerminalGeometry geometry_;
  bool retaking_ = false;
  bool terminalTaken_ = false;
  // Bytes read from the key terminal and not yet returned as keys.
  std::string keyBytes_;

  TerminalOwnership ownership_;
  CursorQuery query_{keyBytes_};
  LocaleCharset charset_;
  CharsetGlyphs glyphs_{charset_};
  RedirectedSink redirected_{glyphs_, charset_};
  LineSink lines_{glyphs_};
  MirrorSink mirror_{glyphs_, ownership_};
  ColourLineSink colourLine_;
  OutputSink* sink_ = &redirected_;
  // Set from the start until the first line has gone out, with its bytes so far.
  StreamSink* firstLineSink_ = nullptr;
  std::string firstLine_;
};

void PosixConsole::readTerminalSize() {
  if (ownership_.outputIsTerminal()) oblimaru::readTerminalSize(geometry_);
  mirror_.setWidth(geometry_.width);
  colourLine_.setWidth(geometry_.width);
}

void PosixConsole::takeOver() {
  if (ownership_.started()) return;
  // Nothing here sets a mode or the ownership, so no handler has anything
  // to hand back yet and no signal needs to wait.
  ownership_.start();
  const bool outputIsTerminal = ownership_.outputIsTerminal();
  sink_ = outputIsTerminal ? static_cast<OutputSink*>(&lines_) : &redirected_;
  if (outputIsTerminal && !dumbTerminal()) (void)query_.open(ownership_.inputIsTerminal());
  saveTerminalModes();
  firstLineSink_ = chooseFirstLineSink();
}

StreamSink* PosixConsole::chooseFirstLineSink() {
  if (!ownership_.outputIsTerminal()) return &redirected_;
  readTerminalSize();
  geometry_.newlineReturns = readNewlineReturns();
  lines_.setNewlineReturns(geometry_.newlineReturns);
  colourLine_.setNewlineReturns(geometry_.newlineReturns);
  // In colour where the mirror would show it; else as the line-by-line
  // output, which a terminal that cannot be mirrored gets anyway.
  if (query_.usable() && TerminalOwnership::inForeground(STDOUT_FILENO)) return &colourLine_;
  return &lines_;
}

void PosixConsole::endFirstLine() {
  if (firstLineSink_ == nullptr) return;
  firstLine_ += firstLineSink_->endBeforeTakeOver();
  writeAll(STDOUT_FILENO, firstLine_);
  firstLine_.clear();
  firstLineSink_ = nullptr;
}

void PosixConsole::takeTerminal() {
  endFirstLine();
  if (terminalTaken_ || !ownership_.started()) return;
  HandBackSignals::Block block;
  terminalTaken_ = true;
  chooseSink();
}

void PosixConsole::saveTerminalModes() {
  std::vector<int> terminals;
  if (ownership_.inputIsTerminal()) terminals.push_back(STDIN_FILENO);
  if (query_.ownTerminal(ownership_.inputIsTerminal())) terminals.push_back(query_.fd());
  ownership_.saveModes(terminals);
}

void PosixConsole::chooseSink() {
  readTerminalSize();
  geometry_.newlineReturns = ownership_.outputIsTerminal() && readNewlineReturns();
  lines_.setNewlineReturns(geometry_.newlineReturns);
  const bool mirror = query_.usable() && TerminalOwnership::inForeground(STDOUT_FILENO) &&
                      ownership_.applyInputMode();
  if (!mirror) {
    if (sink_ == &mirror_) mirror_.detach();
    if (ownership_.outputIsTerminal()) sink_ = &lines_;
    // Keys, or a late answer to drain unechoed at the hand-back, still
    // want the input mode.
    if (ownership_.keysWanted() || query_.outstanding()) ownership_.applyInputMode();
    prepareHandBack();
    return;
  }
  startMirror();
  if (sink_ != &mirror_ && !ownership_.keysWanted() && !query_.outstanding()) {
    // Line by line after all, and no answer to wait for (the query was not
    // sent): the mode was set for the mirror only. A silent terminal keeps
    // it until the hand-back, so that a late answer is never echoed.
    ownership_.setOwning(false);
    giveBackTypeAhead();
    ownership_.restoreModes();
  }
  prepareHandBack();
}

std::optional<CursorPosition> PosixConsole::askCursor() {
  // Keys already typed belong to whatever reads the terminal next: with
  // input pending the query would read them, so it is not sent. A retake
  // goes on as from the last row; a take-over goes line by line.
  if (query_.inputPending()) {
    if (!retaking_) return std::nullopt;
    writeAll(STDOUT_FILENO, kTakeOverStart);
    return CursorPosition{geometry_.rows, 1};
  }
  const CursorQuery::Answer answer = query_.ask(kTakeOverStart, geometry_.sizeUnknown);
  if (answer.farCorner) {
    // The far corner: the terminal's size. The model takes its rows.
    geometry_.rows = std::clamp(answer.farCorner->row, 2, kMaxRows);
    geometry_.width = std::max(answer.farCorner->column, 1);
    mirror_.setWidth(geometry_.width);
  }
  if (!answer.cursor) {
    // A terminal that stayed silent is not asked again, and the sequences
    // are undone.
    query_.markSilent();
    writeAll(STDOUT_FILENO, kLineModeStart);
  }
  return answer.cursor;
}

void PosixConsole::startMirror() {
  mirror_.setWidth(geometry_.width);
  mirror_.setNewlineReturns(geometry_.newlineReturns);
  mirror_.useRows(geometry_.rows);
  const std::optional<CursorPosition> reply = askCursor();
  query_.dropBytes();
  mirror_.useRows(geometry_.rows);  // the size query may have told other rows
  if (!reply) {
    // No answer: line by line from here on.
    sink_ = &lines_;
    mirror_.detach();
    return;
  }
  const int rows = geometry_.rows;
  CursorPosition cursor{std::clamp(reply->row, 1, rows),
                        std::clamp(reply->column, 1, kScreenColumns + 1)};
  // A cursor on the last row (a used terminal's prompt is there; a command
  // ended there): the whole screen goes up one row, so what is there stays
  // in sight and the run goes on below it, inside the scroll region. The
  // run never writes on the terminal's last row, which a terminal has no
  // function-key line to cover.
  const bool scrollFirst = cursor.row >= rows;
  if (scrollFirst) cursor.row = rows - 1;
  sink_ = &mirror_;
  writeAll(STDOUT_FILENO, mirror_.start(cursor, scrollFirst));
}

void PosixConsole::giveBackTypeAhead() {
  // Keys read while waiting for the cursor reply but never asked for belong
  // to whatever reads the terminal next. Putting them back needs TIOCSTI,
  // which a system may refuse; then they are lost.
  if (ownership_.inputIsTerminal()) {
    for (char c : keyBytes_) {
      if (ioctl(STDIN_FILENO, TIOCSTI, &c) != 0) break;
    }
  }
  keyBytes_.clear();
}

void PosixConsole::handBack() {
  endFirstLine();
  // A handler only ever clears the ownership, so a run that does not own the
  // terminal needs no block to see that there is nothing to give back.
  if (!ownership_.owning()) return;
  HandBackSignals::Block block;
  if (!ownership_.owning()) return;
  ownership_.setOwning(false);
  if (!ownership_.modeSet()) return;
  writeAll(STDOUT_FILENO, sink_->handBackBytes());
  query_.drainLateReply();
  // Given back while echo is still off: the next reader gets them once,
  // and echoes them itself if it echoes at all.
  giveBackTypeAhead();
  ownership_.restoreModes();
}

void PosixConsole::retake() {
  if (!ownership_.started()) return;
  endFirstLine();
  HandBackSignals::Block block;
  ownership_.release();
  // A command has run even when the terminal was not taken over before it.
  retaking_ = true;
  terminalTaken_ = true;
  chooseSink();
  retaking_ = false;
}

void PosixConsole::lookAtSignals() {
  if (ownership_.takeResize()) {
    readTerminalSize();
    if (ownership_.owning()) prepareHandBack();
  }
  if (ownership_.takeResume()) retake();
}

void PosixConsole::print(std::string_view text, bool lineEnd) {
  lookAtSignals();
  if (firstLineSink_ != nullptr && firstLineSink_->takesBeforeTakeOver(text)) {
    // The first line goes out whole at its end, in one write.
    firstLine_ += firstLineSink_->render(text, lineEnd);
    if (lineEnd) endFirstLine();
    return;
  }
  takeTerminal();
  sink_->print(text, lineEnd);
}

void PosixConsole::beep() {
  lookAtSignals();
  takeTerminal();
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
    DecodedKey d = decodeKey(keyBytes_, encoding, false, query_.outstanding(), measure);
    if (d.kind == DecodedKey::Kind::Incomplete) d = readRestOfKey(encoding, measure);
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
        query_.noteReply();
        break;
      case DecodedKey::Kind::Dropped:
      case DecodedKey::Kind::Incomplete:
        break;
    }
  }
}

DecodedKey PosixConsole::readRestOfKey(KeyEncoding encoding, const CharacterLength& measure) {
  // The rest of a sequence comes within milliseconds. A signal (a resize)
  // would end the wait early and tear the key, so the handled signals wait
  // until the key is whole.
  HandBackSignals::Block block;
  for (;;) {
    char b;
    const bool more = readByte(STDIN_FILENO, kSequenceWaitMs, b) == ReadResult::Byte;
    if (more) keyBytes_ += b;
    DecodedKey d = decodeKey(keyBytes_, encoding, !more, query_.outstanding(), measure);
    if (d.kind != DecodedKey::Kind::Incomplete) return d;
  }
}

Bytes PosixConsole::pollKey() {
  lookAtSignals();
  takeTerminal();
  ownership_.wantKeys();
  return ownership_.inputIsTerminal() ? readTerminalKey() : readRedirectedKey();
}

Bytes PosixConsole::waitKey() {
  for (;;) {
    Bytes key = pollKey();
    if (!key.empty()) return key;
    // Sleep until a byte comes. The signals are let in only inside the wait,
    // so one that came just before it (a continue after a stop) is not
    // slept through.
    HandBackSignals::Block block;
    if (ownership_.eventPending()) continue;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    ppoll(&p, 1, nullptr, &block.previous());
  }
}

void PosixConsole::discardTypeAhead() {
  lookAtSignals();
  takeTerminal();
  ownership_.wantKeys();
  if (ownership_.inputIsTerminal()) tcflush(STDIN_FILENO, TCIFLUSH);
  keyBytes_.clear();
}

}  // namespace

std::unique_ptr<Console> makePlatformConsole() { return std::make_unique<PosixConsole>(); }

}  // namespace oblimaru
