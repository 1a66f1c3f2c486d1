#include "console/run_signals_posix.h"

namespace oblimaru {

namespace {

// The signals of kRunSignals that were ignored at the start of the process.
struct InheritedDispositions {
  sigset_t ignored;

  InheritedDispositions() {
    sigemptyset(&ignored);
    for (const RunSignal& s : kRunSignals) {
      struct sigaction action {};
      if (sigaction(s.number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        sigaddset(&ignored, s.number);
      }
    }
  }
};

// A namespace-scope object: its constructor runs before main. Nothing else
// in the program is initialised from it before then.
const InheritedDispositions kInherited;

}  // namespace

bool inheritedIgnored(int signal) { return sigismember(&kInherited.ignored, signal) == 1; }

void ignoreWriteSignals() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ignore.sa_flags = SA_RESTART;
  for (const RunSignal& s : kRunSignals) {
    // Already ignored when inherited so: nothing to ask or change.
    if (s.handling == RunHandling::Ignore && !inheritedIgnored(s.number)) {
      sigaction(s.number, &ignore, nullptr);
    }
  }
}

sigset_t signalsDefaultForCommands() {
  sigset_t set;
  sigemptyset(&set);
  for (const RunSignal& s : kRunSignals) {
    if (!inheritedIgnored(s.number)) sigaddset(&set, s.number);
  }
  return set;
}

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const RunSignal& s : kRunSignals) {
    switch (s.handling) {
      case RunHandling::EndRun:
      case RunHandling::Stop:
      case RunHandling::Continue:
      case RunHandling::Resize:
        sigaddset(&set, s.number);
        break;
      case RunHandling::Ignore:
      case RunHandling::Nothing:
        break;
    }
  }
  return set;
}

}  // namespace oblimaru
