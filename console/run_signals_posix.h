// The signals whose dispositions the run changes, named once: the console's
// hand-back handlers are installed from this table, the launcher ignores the
// interrupts from it while a command runs, and a launched command gets the
// default disposition for each of them. A signal the process was started
// with ignored (nohup) is left alone throughout: it gets no handler, and the
// commands inherit it ignored, as system() leaves it.
#pragma once

#include <signal.h>

namespace oblimaru {

// What the run does with a signal while it owns the terminal.
enum class RunHandling {
  EndRun,    // hand the terminal back, then end by the same signal
  Stop,      // hand the terminal back and stop; take it again when continued
  Continue,  // note a continue that no hand-back came before (SIGSTOP)
  Resize,    // note that the terminal's size changed
  Ignore,    // ignored for the whole process; write errors are dropped (SIGPIPE)
  Nothing,   // no handler of the console's
};

struct RunSignal {
  int number;
  RunHandling handling;
  // Ignored in the run while a command runs, as system() does: the key that
  // sends it goes to the whole foreground process group and is the command's.
  bool ignoredWhileCommandRuns;
};

inline constexpr RunSignal kRunSignals[] = {
    {SIGTERM, RunHandling::EndRun, false},
    {SIGHUP, RunHandling::EndRun, false},
    {SIGINT, RunHandling::EndRun, true},
    {SIGQUIT, RunHandling::Nothing, true},
    {SIGTSTP, RunHandling::Stop, false},
    {SIGCONT, RunHandling::Continue, false},
    {SIGWINCH, RunHandling::Resize, false},
    {SIGPIPE, RunHandling::Ignore, false},
    // Not changed by the run; listed so that a command never inherits a
    // disposition given to them in this process after it started.
    {SIGTTIN, RunHandling::Nothing, false},
    {SIGTTOU, RunHandling::Nothing, false},
};

// Whether the signal was ignored when the process started. Recorded once,
// before main and so before any handler is installed: a later look could see
// the launcher's own ignoring of SIGINT and SIGQUIT during a command.
[[nodiscard]] bool inheritedIgnored(int signal);

// Ignores the signals of kRunSignals handled as Ignore (SIGPIPE) for the
// rest of the process, once: every write of the run drops its errors
// instead, up to its end. Launched commands get the default disposition
// (signalsDefaultForCommands), so nothing needs putting back.
void ignoreWriteSignals();

// The signals of kRunSignals that a launched command gets the default
// disposition for: all of them except the ones inherited as ignored.
[[nodiscard]] sigset_t signalsDefaultForCommands();

// The signals whose handlers touch the terminal or what the console looks
// at (EndRun, Stop, Continue, Resize), for blocking them.
[[nodiscard]] sigset_t handledSignals();

}  // namespace oblimaru
