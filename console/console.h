// The Console: the PC-9800 text screen and keyboard as the run uses them.
//
// The portable screen model decides every cell, wrap and scroll; a platform
// backend (terminal_posix.cpp) shows it on the user's terminal, or writes the
// redirected byte stream when standard output is not a terminal.
#pragma once

#include <memory>
#include <string_view>

#include "text/bytes.h"

namespace oblimaru {

// Thrown by pollKey when redirected standard input has ended: the run ends at
// once as an ordinary end (hand back, exit status 0), printing nothing more.
struct InputEnded {};

class Console {
 public:
  virtual ~Console() = default;

  // Once, at the start of the run, before any other operation. A platform
  // may write the run's first line (the banner) before it takes the
  // terminal itself over, which it then does at the first output or key
  // beyond that line.
  virtual void takeOver() = 0;
  // Before a command is started and at the end of the run. Safe to call twice.
  virtual void handBack() = 0;
  // After a command has ended: the screen is taken back where the command left it.
  virtual void retake() = 0;

  // Colour codes 0 to 31; any other code raises kErrIllegalArgument and the colour stays.
  void setForegroundColor(int code);
  // Writes a Shift-JIS text at the cursor; printLine adds a line end.
  virtual void printText(std::string_view text) = 0;
  virtual void printLine(std::string_view text) = 0;
  // Looks at the keyboard once, never waiting: 0, 1 or 2 bytes (a double-byte
  // character, or 00h and a key code for a function or editing key).
  // Redirected input: one byte (a lead byte with its trail); at its end
  // throws InputEnded.
  virtual Bytes pollKey() = 0;
  // Waits until a key comes (pollKey again and again, idling between polls).
  virtual Bytes waitKey() = 0;
  // Drops the keys typed so far (the fatal report's key prompt).
  virtual void discardTypeAhead() = 0;
  virtual void beep() = 0;

  // Set by takeOver: output, or input, is not the console (terminal).
  virtual bool outputRedirected() const = 0;
  virtual bool inputRedirected() const = 0;

 protected:
  // setForegroundColor's work, for a code already known to be 0 to 31.
  virtual void applyForegroundColor(int code) = 0;
};

// The console of this platform, over standard input and output.
std::unique_ptr<Console> makePlatformConsole();

}  // namespace oblimaru
