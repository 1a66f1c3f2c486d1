// Who owns the terminal: which standard descriptors are terminals, the run's
// input mode on them and the saved modes it replaces, the foreground test,
// and the hand-back signals that give the terminal back whichever way the
// run ends.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "console/handback_signals_posix.h"

namespace oblimaru {

class TerminalOwnership {
 public:
  // Looks at standard input and output, and installs the run's signal
  // handlers: every one when either is a terminal; without a terminal the
  // run changes no mode and draws no screen, so the ending signals keep
  // their default action. Call inside a HandBackSignals::Block.
  void start();
  bool started() const { return signals_.has_value(); }
  bool inputIsTerminal() const { return inputIsTerminal_; }
  bool outputIsTerminal() const { return outputIsTerminal_; }

  // The terminals whose modes the run changes; only read here, so a run
  // that needs no key and is not mirrored never changes a terminal's mode.
  void saveModes(std::span<const int> terminals) { signals_->saveModes(terminals); }

  // Whether the run is in the foreground process group of the terminal fd:
  // only then does it change the terminal's mode or send a query.
  static bool inForeground(int fd);

  // Sets the input mode on the terminals (once until the next hand-back),
  // when the run is in their foreground; false when it is not. From then on
  // the run owns the terminal.
  bool applyInputMode();
  bool modeSet() const { return modeSet_; }
  // Before a key is read from a terminal: its mode is set now if it was not,
  // and stays set for keys from then on.
  void wantKeys();
  bool keysWanted() const { return keysWanted_; }
  // Puts every saved mode back (the run no longer owns the terminal).
  void restoreModes();
  // After a command: the mode the command left becomes the one the next
  // hand-back restores, unless the terminal was never handed back (continued
  // after SIGSTOP), when the saved one still holds. The run owns nothing
  // until it sets its mode again.
  void release();

  // Whether the run owns the terminal: only then do the handlers hand back.
  // A handler only ever clears it.
  bool owning() const { return signals_ && signals_->owning(); }
  void setOwning(bool owning) { signals_->setOwning(owning); }
  // The bytes a handler writes to give the terminal back as the screen now stands.
  void prepareHandBack(std::string_view bytes) { signals_->prepare(bytes); }

  // Each true once per event: a continue (the console takes the terminal
  // again) and a resize.
  bool takeResume() { return signals_ && signals_->takeResume(); }
  bool takeResize() { return signals_ && signals_->takeResize(); }
  bool eventPending() const { return signals_ && signals_->eventPending(); }

 private:
  bool inputIsTerminal_ = false;
  bool outputIsTerminal_ = false;
  // The run has set the input mode (the hand-back puts the saved one back).
  bool modeSet_ = false;
  bool keysWanted_ = false;
  std::optional<HandBackSignals> signals_;
};

}  // namespace oblimaru
