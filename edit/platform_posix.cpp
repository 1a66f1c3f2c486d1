// oblimaru-edit on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "check/platform.h"
#include "edit/platform.h"
#include "gen/cp932.h"
#include "gen/fd_posix.h"
#include "launch/spawn_posix.h"

extern char** environ;

namespace oblimaru {

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool executableInPath(const std::string& program) {
  const std::string path = environmentValue("PATH");
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    std::string dir =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    dir += '/';
    dir += program;
    if (::access(dir.c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

std::string editorCommand() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    std::string value = environmentValue(name);
    if (!value.empty()) return value;
  }
  return executableInPath("sensible-editor") ? "sensible-editor" : "vi";
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> readAll(const std::string& path) {
  UniqueFd fd(retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return std::nullopt;
  std::string text;
  char block[65536];
  for (;;) {
    const ssize_t n = retryOnEintr([&] { return ::read(fd.get(), block, sizeof block); });
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(block, static_cast<std::size_t>(n));
  }
}

// The private temporary file that holds the text while the editor has it.
// It goes when the object goes, and also when this process is killed in any
// way (SIGKILL included): a small helper process, holding only a pipe from
// this one, removes it as soon as the pipe's other end closes.
class TempText {
 public:
  // Creates the file in $TMPDIR (else /tmp), mode 0600, holding text. The
  // environment file's name ends the temporary name, for the editor's title.
  bool create(const std::string& fileName, const std::string& text, EditUser& user) {
    std::string dir = environmentValue("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::string base = fileName.substr(fileName.find_last_of('/') + 1);
    if (base.size() > 64) base.resize(64);
    std::string path = dir + "/oblimaru-edit-XXXXXX-" + base;
    const int fd = ::mkostemps(path.data(), static_cast<int>(base.size() + 1), O_CLOEXEC);
    if (fd < 0) {
      user.say("oblimaru-edit: cannot make a temporary file in " + dir + ": " +
               std::strerror(errno));
      return false;
    }
    UniqueFd file(fd);
    path_ = path;
    if (!startCleaner()) {
      user.say(std::string("oblimaru-edit: cannot start: ") + std::strerror(errno));
      return false;
    }
    if (::fchmod(file.get(), 0600) != 0 || !writeAll(file.get(), text) ||
        !closedOk(file.release())) {
      user.say("oblimaru-edit: cannot write " + path_ + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }

  const std::string& path() const { return path_; }

  ~TempText() {
    if (!path_.empty()) ::unlink(path_.c_str());
    watch_.reset();  // the cleaner finds the file gone and ends
    if (cleaner_ > 0) {
      while (::waitpid(cleaner_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

 private:
  static bool closedOk(int fd) { return ::close(fd) == 0 || errno == EINTR; }

  bool startCleaner() {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    UniqueFd readEnd(pipeFds[0]);
    watch_ = UniqueFd(pipeFds[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // The cleaner: only async-signal-safe calls from here. It outlives
      // hang-ups, Ctrl-C and a plain kill of the group, and ends when the
      // pipe does.
      for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
        ::signal(sig, SIG_IGN);
      }
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      for (int std = 0; std <= 2; ++std) ::dup2(null, std);
      // Nothing else of this process is kept open by it: not the pipes a
      // caller reads to their end, not the temporary file.
      ::close_range(3, static_cast<unsigned>(pipeFds[0]) - 1, 0);
      ::close_range(static_cast<unsigned>(pipeFds[0]) + 1, ~0U, 0);
      char byte;
      while (::read(pipeFds[0], &byte, 1) != 0 && errno == EINTR) {
      }
      ::unlink(path_.c_str());
      ::_exit(0);
    }
    cleaner_ = pid;
    return true;
  }

  std::string path_;
  UniqueFd watch_;
  pid_t cleaner_ = -1;
};

class SystemEditor : public TextEditor {
 public:
  explicit SystemEditor(std::string fileName) : fileName_(std::move(fileName)) {}

  std::optional<std::string> edit(const std::string& text, EditUser& user) override {
    TempText temp;
    if (!temp.create(fileName_, text, user)) return std::nullopt;
    const std::string command = editorCommand();
    // The value is a command line of its own ("code --wait", "emacs -nw"),
    // the file's name its last argument, never parsed by the shell.
    const std::string script = command + " \"$1\"";
    std::vector<std::string> words = {"/bin/sh", "-c", script, "sh", temp.path()};
    // The editor has the terminal as a launched command has it: Ctrl-C there
    // is the editor's.
    const ProgramEnd ran = runAndWait(words);
    if (ran.error != 0) {
      user.say(std::string("oblimaru-edit: cannot start /bin/sh: ") + std::strerror(ran.error));
      return std::nullopt;
    }
    if (ran.end.how == CommandEnd::How::Signalled) {
      user.say("oblimaru-edit: the editor (" + command + ") was ended by signal " +
               std::to_string(ran.end.number));
      return std::nullopt;
    }
    if (ran.end.number != 0) {
      user.say("oblimaru-edit: the editor (" + command + ") ended with status " +
               std::to_string(ran.end.number));
      return std::nullopt;
    }
    auto saved = readAll(temp.path());
    if (!saved) {
      user.say("oblimaru-edit: the editor left no file to read at " + temp.path());
    }
    return saved;
  }

 private:
  std::string fileName_;
};

class TerminalUser : public EditUser {
 public:
  void say(std::string_view text) override {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  bool canAsk() override { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

  char ask(std::string_view question, std::string_view letters, char byDefault) override {
    for (;;) {
      std::fwrite(question.data(), 1, question.size(), stderr);
      std::fflush(stderr);
      std::string line;
      if (!std::getline(std::cin, line)) {
        say("");
        return 0;
      }
      std::size_t first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos) {
        if (byDefault != 0) return byDefault;
        continue;
      }
      const char answer = static_cast<char>(std::tolower(static_cast<unsigned char>(line[first])));
      if (letters.find(answer) != std::string_view::npos) return answer;
    }
  }
};

volatile sig_atomic_t gInterrupted = 0;
void onInterrupt(int) { gInterrupted = 1; }

// While it lives, Ctrl-C ends the wait instead of the process.
class InterruptiblePause : public LockPause {
 public:
  InterruptiblePause() {
    gInterrupted = 0;
    struct sigaction take {};
    take.sa_handler = onInterrupt;
    sigemptyset(&take.sa_mask);
    ::sigaction(SIGINT, &take, &old_);
  }
  ~InterruptiblePause() override { ::sigaction(SIGINT, &old_, nullptr); }
  InterruptiblePause(const InterruptiblePause&) = delete;
  InterruptiblePause& operator=(const InterruptiblePause&) = delete;

  bool pause() override {
    if (gInterrupted) return false;
    const struct timespec moment = {0, 200'000'000};
    ::nanosleep(&moment, nullptr);  // a Ctrl-C cuts it short
    return !gInterrupted;
  }

 private:
  struct sigaction old_ {};
};

// umask for one creation, put back however it ends.
class PrivateCreation {
 public:
  PrivateCreation() : old_(::umask(077)) {}
  ~PrivateCreation() { ::umask(old_); }
  PrivateCreation(const PrivateCreation&) = delete;
  PrivateCreation& operator=(const PrivateCreation&) = delete;

 private:
  mode_t old_;
};

}  // namespace

std::unique_ptr<TextEditor> systemEditor(const std::string& fileName) {
  return std::make_unique<SystemEditor>(fileName);
}

std::unique_ptr<EditUser> terminalUser() { return std::make_unique<TerminalUser>(); }

StoreTargetPlatform storeTargetPlatform() {
  StoreTargetPlatform platform;
  platform.readUnlocked = [](const Bytes& name) {
    check::FileBytes read = check::readWholeFile(name);
    UnlockedRead out;
    out.bytes = std::move(read.bytes);
    out.absent = read.absent;
    out.failure = read.reason + " (error " + std::to_string(read.errorNumber) + ")";
    return out;
  };
  platform.createPrivate = [](FileStore& store, const Bytes& name, std::string_view content) {
    PrivateCreation privately;
    return store.createAbsent(name, content);
  };
  platform.makePause = [] { return std::make_unique<InterruptiblePause>(); };
  return platform;
}

std::string editorCharset() {
  std::string charset = localeCharset();
  if (charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII") return "UTF-8";
  return charset;
}

void writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace oblimaru
