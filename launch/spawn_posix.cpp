// Starting the command interpreter on POSIX: posix_spawn, then waitpid.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "launch/spawn.h"

extern char** environ;

namespace oblimaru {

namespace {

// The signals whose dispositions the run may change (the console's hand-back
// handlers, SIGPIPE ignored for its writes). Handlers fall back to the default
// at exec anyway; an ignored signal would stay ignored in the command, so all
// of them are set to the default explicitly.
constexpr int kRunSignals[] = {SIGINT,  SIGQUIT, SIGPIPE, SIGTERM, SIGHUP,
                               SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH};

// Owns a posix_spawnattr_t set up for the interpreter: default dispositions for
// the run's signals and an empty signal mask.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    initialised_ = posix_spawnattr_init(&attr_) == 0;
    if (!initialised_) return;
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : kRunSignals) sigaddset(&defaults, signal);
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

// Ignores SIGINT and SIGQUIT in the launcher while a command runs, as system()
// does: Ctrl-C and Ctrl-\ typed at the command go to the whole foreground
// process group, and must end the command, not the run. The dispositions the
// run had are put back when the guard goes.
class InterruptsIgnored {
 public:
  InterruptsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &savedInt_);
    sigaction(SIGQUIT, &ignore, &savedQuit_);
  }
  ~InterruptsIgnored() {
    sigaction(SIGINT, &savedInt_, nullptr);
    sigaction(SIGQUIT, &savedQuit_, nullptr);
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction savedInt_ {};
  struct sigaction savedQuit_ {};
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

StartOutcome runInterpreter(const Bytes& path, const std::vector<Bytes>& arguments) noexcept {
  try {
    // argv[0] is the interpreter's path, as a shell names itself.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const Bytes& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnAttributes attributes;
    if (!attributes.ok()) return StartOutcome::NoMemory;

    InterruptsIgnored interruptsIgnored;
    pid_t pid = 0;
    // glibc reports a failed exec (missing file, no permission, bad format)
    // through posix_spawn's result and reaps the child itself.
    const int error =
        posix_spawn(&pid, path.c_str(), nullptr, attributes.get(), argv.data(), environ);
    if (error != 0) return outcomeOfSpawnError(error);

    // The status is not looked at: a failing command, or one ended by a
    // signal, is no failure of the launch.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return StartOutcome::Ended;
  } catch (const std::bad_alloc&) {
    return StartOutcome::NoMemory;
  }
}

}  // namespace oblimaru
