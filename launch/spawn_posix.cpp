// Starting the command interpreter on POSIX: "-c" and the command, converted
// to the locale's character set, through posix_spawn, then waitpid.
#include "launch/spawn_posix.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "console/run_signals_posix.h"
#include "launch/spawn.h"
#include "sys/fd_posix.h"
#include "text/cp932.h"
#include "text/locale_charset_posix.h"

extern char** environ;

namespace oblimaru {

namespace {

// The character set the interpreter reads, when the command must be
// converted to it: the locale's (UTF-8 for the C locale, text/
// locale_charset_posix.h), unless that is Shift-JIS already or the system's
// bytes asked for by LC_ALL=C. The user's LC_CTYPE is adopted here, on the
// first launch that needs to know, so that the quiet run never pays for
// loading it.
const std::string& interpreterCharset() {
  static const std::string charset = [] {
    const LocaleSet& set = localeSet();
    if (set.kind == LocaleSet::Kind::ShiftJis || set.kind == LocaleSet::Kind::SystemBytes) {
      return std::string();
    }
    return set.charset;
  }();
  return charset;
}

// The command as the interpreter is to receive it. Under UTF-8 or EUC-JP the
// second byte of characters such as ソ (83h 5Ch) would otherwise reach the
// shell as a backslash, and Japanese file names would never match. Bytes
// without a mapping pass unchanged.
Bytes commandForInterpreter(std::string_view command) {
  if (isAscii(command) || interpreterCharset().empty()) return Bytes(command);
  Cp932Codec codec(interpreterCharset().c_str());
  return codec.textToTarget(command);
}

// Owns a posix_spawnattr_t set up for the interpreter: default dispositions for
// the run's signals and an empty signal mask.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    initialised_ = posix_spawnattr_init(&attr_) == 0;
    if (!initialised_) return;
    const sigset_t defaults = signalsDefaultForCommands();
    sigset_t none;
    sigemptyset(&none);
    ok_ = posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  }
  ~SpawnAttributes() {
    if (initialised_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool initialised_ = false;
  bool ok_ = false;
};

// Ignores the run's interrupts (SIGINT, SIGQUIT) in the launcher while a
// command runs, as system() does: Ctrl-C and Ctrl-\ typed at the command go
// to the whole foreground process group, and must end the command, not the
// run. The dispositions the run had are put back when the guard goes.
class InterruptsIgnored {
 public:
  InterruptsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < std::size(kRunSignals); ++i) {
      if (kRunSignals[i].ignoredWhileCommandRuns)
        sigaction(kRunSignals[i].number, &ignore, &saved_[i]);
    }
  }
  ~InterruptsIgnored() {
    for (std::size_t i = 0; i < std::size(kRunSignals); ++i) {
      if (kRunSignals[i].ignoredWhileCommandRuns)
        sigaction(kRunSignals[i].number, &saved_[i], nullptr);
    }
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction saved_[std::size(kRunSignals)]{};
};

// posix_spawn's failures: lack of memory and the process limit are the
// system's "not enough memory"; everything else (ENOENT, EACCES, ENOEXEC, a
// directory, an empty path, ELOOP...) means the interpreter cannot be started.
StartOutcome outcomeOfSpawnError(int error) {
  return (error == ENOMEM || error == EAGAIN) ? StartOutcome::NoMemory : StartOutcome::CannotStart;
}

}  // namespace

std::optional<Bytes> comspecValue() {
  constexpr std::string_view kName = "COMSPEC=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // strncmp stops at the entry's NUL, so a shorter entry never matches.
    if (std::strncmp(*entry, kName.data(), kName.size()) == 0) return Bytes(*entry + kName.size());
  }
  return std::nullopt;
}

std::string_view defaultInterpreter() { return "/bin/sh"; }

ProgramEnd runAndWait(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  if (!attributes.ok()) return {ENOMEM, {}};

  InterruptsIgnored interruptsIgnored;
  pid_t pid = 0;
  // glibc reports a failed exec (missing file, no permission, bad format)
  // through posix_spawn's result and reaps the child itself.
  const int error = posix_spawn(&pid, argv[0], nullptr, attributes.get(), argv.data(), environ);
  if (error != 0) return {error, {}};

  int status = 0;
  retryOnEintr([&] { return waitpid(pid, &status, 0); });
  if (WIFSIGNALED(status)) return {0, {CommandEnd::How::Signalled, WTERMSIG(status)}};
  return {0, {CommandEnd::How::Exited, WEXITSTATUS(status)}};
}

StartResult startInterpreter(const Bytes& interpreter,
                             std::optional<std::string_view> command) noexcept {
  try {
    // argv[0] is the interpreter's path, as a shell names itself.
    std::vector<std::string> words{interpreter};
    if (command) words.insert(words.end(), {"-c", commandForInterpreter(*command)});
    const ProgramEnd ran = runAndWait(words);
    if (ran.error != 0) return {outcomeOfSpawnError(ran.error), {}};
    // A failing command, or one ended by a signal, is no failure of the
    // launch; its end is only passed on for the day's record.
    return {StartOutcome::Ended, ran.end};
  } catch (const std::bad_alloc&) {
    return {StartOutcome::NoMemory, {}};
  }
}

}  // namespace oblimaru
