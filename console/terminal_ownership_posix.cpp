#include "console/terminal_ownership_posix.h"

#include <termios.h>
#include <unistd.h>

#include "console/terminal_io_posix.h"
#include "sys/fd_posix.h"

namespace oblimaru {

void TerminalOwnership::start() {
  inputIsTerminal_ = isTerminal(STDIN_FILENO);
  outputIsTerminal_ = isTerminal(STDOUT_FILENO);
  signals_.emplace(STDOUT_FILENO, inputIsTerminal_ || outputIsTerminal_
                                      ? HandBackSignals::Handlers::Terminal
                                      : HandBackSignals::Handlers::Redirected);
}

bool TerminalOwnership::inForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group >= 0 && group == getpgrp();
}

bool TerminalOwnership::applyInputMode() {
  if (modeSet_) return true;
  const std::span<const int> terminals = signals_->terminals();
  if (terminals.empty()) return false;
  // From the background, a mode change would stop the run (SIGTTOU).
  for (int fd : terminals) {
    if (!inForeground(fd)) return false;
  }
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    termios mode = signals_->savedMode(static_cast<int>(i));
    // Unechoed keys one at a time; ISIG off so that Ctrl-C is the key 03h,
    // and flow control off so that Ctrl-S and Ctrl-Q are the keys 13h and
    // 11h (and Ctrl-S cannot freeze the screen).
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    retryOnEintr([&] { return tcsetattr(terminals[i], TCSANOW, &mode); });
  }
  modeSet_ = true;
  signals_->setOwning(true);
  return true;
}

void TerminalOwnership::wantKeys() {
  keysWanted_ = true;
  if (modeSet_ || !inputIsTerminal_) return;
  HandBackSignals::Block block;
  // Not in the foreground: the read stops the run by job control, as any
  // program reading its terminal from the background is stopped.
  applyInputMode();
}

void TerminalOwnership::restoreModes() {
  signals_->restoreModes();
  modeSet_ = false;
}

void TerminalOwnership::release() {
  if (!signals_->owning()) signals_->saveModes();
  signals_->setOwning(false);
  modeSet_ = false;
}

}  // namespace oblimaru
