#include "console/handback_signals_posix.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>

#include "console/run_signals_posix.h"
#include "sys/fd_posix.h"

namespace oblimaru {

namespace {

// What the handlers read, prepared by the main flow beforehand.
struct Shared {
  volatile sig_atomic_t owning = 0;
  // Whether a handler of the run's is installed.
  bool handlers = false;
  // Two buffers of hand-back bytes: the main flow fills the one not in use,
  // then switches, so a handler always sees a whole one.
  char handBack[2][HandBackSignals::kHandBackCapacity];
  std::size_t handBackLength[2] = {0, 0};
  volatile sig_atomic_t active = 0;
  int outputFd = STDOUT_FILENO;
  int terminals[HandBackSignals::kMaxTerminals] = {-1, -1};
  termios modes[HandBackSignals::kMaxTerminals];
  int terminalCount = 0;
  volatile sig_atomic_t resume = 0;
  volatile sig_atomic_t resized = 0;
  struct sigaction oldActions[std::size(kRunSignals)];
  bool changed[std::size(kRunSignals)] = {};
};

Shared* shared = nullptr;

void writeFromHandler(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = retryOnEintr([&] { return write(fd, bytes, length); });
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

void handBackFromHandler() {
  const int a = shared->active;
  writeFromHandler(shared->outputFd, shared->handBack[a], shared->handBackLength[a]);
  for (int i = 0; i < shared->terminalCount; ++i) {
    tcsetattr(shared->terminals[i], TCSADRAIN, &shared->modes[i]);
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

void onEndingSignal(int sig) {
  const int savedErrno = errno;
  if (shared->owning) {
    shared->owning = 0;
    handBackFromHandler();
  }
  raiseWithDefault(sig);
  errno = savedErrno;
}

void onStop(int sig) {
  const int savedErrno = errno;
  const bool owned = shared->owning;
  if (owned) {
    shared->owning = 0;
    handBackFromHandler();
  }
  raiseWithDefault(sig);
  // Continued: take the terminal back at the next console operation.
  setDisposition(sig, onStop);
  if (owned) shared->resume = 1;
  errno = savedErrno;
}

// Any continue: the console looks again whether it is in the terminal's
// foreground (continued with fg) or not (with bg).
void onContinue(int) { shared->resume = 1; }

void onResize(int) { shared->resized = 1; }

void (*handlerFor(RunHandling handling))(int) {
  switch (handling) {
    case RunHandling::EndRun:
      return onEndingSignal;
    case RunHandling::Stop:
      return onStop;
    case RunHandling::Continue:
      return onContinue;
    case RunHandling::Resize:
      return onResize;
    case RunHandling::Ignore:  // for the whole process: ignoreWriteSignals
    case RunHandling::Nothing:
      break;
  }
  return nullptr;
}

}  // namespace

HandBackSignals::HandBackSignals(int outputFd, Handlers handlers) {
  assert(shared == nullptr);
  ignoreWriteSignals();
  // Without a terminal no handler of the run's is installed, so none can
  // run while they are set.
  std::optional<Block> block;
  if (handlers == Handlers::Terminal) block.emplace();
  shared = new Shared;
  shared->outputFd = outputFd;
  if (handlers == Handlers::Redirected) return;
  for (std::size_t i = 0; i < std::size(kRunSignals); ++i) {
    const RunSignal& s = kRunSignals[i];
    void (*handler)(int) = handlerFor(s.handling);
    if (handler == nullptr) continue;
    // A signal the run was started to ignore (nohup) stays ignored.
    if (inheritedIgnored(s.number)) continue;
    sigaction(s.number, nullptr, &shared->oldActions[i]);
    setDisposition(s.number, handler);
    shared->changed[i] = true;
    shared->handlers = true;
  }
}

HandBackSignals::~HandBackSignals() {
  // Only a handler of the run's could run while the dispositions go back.
  std::optional<Block> block;
  if (shared->handlers) block.emplace();
  for (std::size_t i = 0; i < std::size(kRunSignals); ++i) {
    if (shared->changed[i]) sigaction(kRunSignals[i].number, &shared->oldActions[i], nullptr);
  }
  delete shared;
  shared = nullptr;
}

void HandBackSignals::saveModes(std::span<const int> terminals) {
  shared->terminalCount = 0;
  for (int fd : terminals.first(std::min<std::size_t>(terminals.size(), kMaxTerminals))) {
    shared->terminals[shared->terminalCount++] = fd;
  }
  saveModes();
}

void HandBackSignals::saveModes() {
  for (int i = 0; i < shared->terminalCount; ++i)
    tcgetattr(shared->terminals[i], &shared->modes[i]);
}

std::span<const int> HandBackSignals::terminals() const {
  return {shared->terminals, static_cast<std::size_t>(shared->terminalCount)};
}

const termios& HandBackSignals::savedMode(int index) const { return shared->modes[index]; }

void HandBackSignals::restoreModes() const {
  for (int i = 0; i < shared->terminalCount; ++i) {
    retryOnEintr([&] { return tcsetattr(shared->terminals[i], TCSADRAIN, &shared->modes[i]); });
  }
}

void HandBackSignals::prepare(std::string_view bytes) {
  if (bytes.size() > kHandBackCapacity) bytes = "\x1b[r\x1b[?7h\x1b[0m\x1b[?25h";
  const int next = 1 - shared->active;
  std::memcpy(shared->handBack[next], bytes.data(), bytes.size());
  shared->handBackLength[next] = bytes.size();
  shared->active = next;
}

void HandBackSignals::setOwning(bool owning) { shared->owning = owning ? 1 : 0; }
bool HandBackSignals::owning() const { return shared->owning != 0; }

bool HandBackSignals::takeResume() {
  if (!shared->resume) return false;
  shared->resume = 0;
  return true;
}

bool HandBackSignals::takeResize() {
  if (!shared->resized) return false;
  shared->resized = 0;
  return true;
}

bool HandBackSignals::eventPending() const { return shared->resume || shared->resized; }

HandBackSignals::Block::Block() {
  const sigset_t set = handledSignals();
  sigprocmask(SIG_BLOCK, &set, &old_);
}

HandBackSignals::Block::~Block() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace oblimaru
