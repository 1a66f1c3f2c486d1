// oblimaru-edit on POSIX.
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "check/platform.h"
#include "edit/platform.h"
#include "launch/spawn_posix.h"
#include "sys/fd_posix.h"
#include "sys/path_posix.h"
#include "text/cp932.h"
#include "text/file_name.h"
#include "text/locale_charset_posix.h"

extern char** environ;

namespace oblimaru::edit {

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

// The temporary file as the editor left it, not trusted: it may have become
// a FIFO, a device, a directory or a link to another file. Only a regular
// file is read, never through a symbolic link, and at most `cap` bytes.
std::optional<std::string> readSaved(const std::string& path, std::uint64_t cap, EditUser& user,
                                     const EditMessages& say) {
  UniqueFd fd(retryOnEintr([&] {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!fd) {
    if (errno == ENOENT) {
      user.say(say(EditText::EditorLeftNothing, {shownFileName(path)}));
    } else if (errno == ELOOP) {
      user.say(say(EditText::EditorLeftLink, {shownFileName(path)}));
    } else {
      user.say(say(EditText::CannotReadSaved, {shownFileName(path), std::strerror(errno)}));
    }
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    user.say(say(EditText::CannotReadSaved, {shownFileName(path), std::strerror(errno)}));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    const EditText kind = S_ISFIFO(st.st_mode)                         ? EditText::KindFifo
                          : S_ISDIR(st.st_mode)                        ? EditText::KindDirectory
                          : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? EditText::KindDevice
                          : S_ISSOCK(st.st_mode)                       ? EditText::KindSocket
                                                                       : EditText::KindOther;
    user.say(say(EditText::EditorLeftNotAFile, {shownFileName(path), say(kind)}));
    return std::nullopt;
  }
  auto tooLarge = [&] {
    user.say(say(EditText::EditorLeftTooMuch, {shownFileName(path), std::to_string(cap)}));
    return std::nullopt;
  };
  if (static_cast<std::uint64_t>(st.st_size) > cap) return tooLarge();
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char block[65536];
  for (;;) {
    const ssize_t n = retryOnEintr([&] { return ::read(fd.get(), block, sizeof block); });
    if (n < 0) {
      user.say(say(EditText::CannotReadSaved, {shownFileName(path), std::strerror(errno)}));
      return std::nullopt;
    }
    if (n == 0) return text;
    // A file that grows while it is read is held to the same bound.
    if (text.size() + static_cast<std::size_t>(n) > cap) return tooLarge();
    text.append(block, static_cast<std::size_t>(n));
  }
}

// The least that the saved text may hold before it is refused unread, and
// how many times the text given to the editor it may grow beyond that.
constexpr std::uint64_t kSavedFloor = 256ULL * 1024 * 1024;
constexpr std::uint64_t kSavedGrowth = 4;

// Removes what is at the temporary path, whatever the editor left there: a
// file, a link, a FIFO, or an empty directory. Async-signal-safe.
void removeTemporary(const char* path) {
  if (::unlink(path) != 0 && errno == EISDIR) ::rmdir(path);
}

// Reads exactly `size` bytes; false at the end of the pipe before that.
// Async-signal-safe.
bool readExactly(int fd, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// The private temporary file that holds the text while the editor has it.
// It goes when the object goes, and also when this process is killed in any
// way (SIGKILL included): a small helper process, the cleaner, holding only
// a pipe from this one, removes it as soon as the pipe's other end closes.
// The cleaner is told each name before the file is made under it, so no
// moment is left in which a kill would leave the file behind.
class TempText {
 public:
  // Creates the file in $TMPDIR (else /tmp), mode 0600, holding text. The
  // environment file's name ends the temporary name, for the editor's title.
  bool create(const std::string& fileName, const std::string& text, EditUser& user,
              const EditMessages& say) {
    std::string dir = environmentValue("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::string base = baseOf(fileName);
    if (base.size() > 64) base.resize(64);
    const std::string pattern = dir + "/oblimaru-edit-XXXXXX-" + base;
    if (!startCleaner(pattern.size())) {
      user.say(say(EditText::CannotStart, {std::strerror(errno)}));
      return false;
    }
    UniqueFd file(makeFile(pattern, pattern.size() - base.size() - 7));
    if (!file) {
      user.say(say(EditText::CannotMakeTemporary, {shownFileName(dir), std::strerror(errno)}));
      return false;
    }
    if (::fchmod(file.get(), 0600) != 0 || !writeAll(file.get(), text) ||
        !closedOk(file.release())) {
      user.say(say(EditText::CannotWriteTemporary, {shownFileName(path_), std::strerror(errno)}));
      return false;
    }
    return true;
  }

  const std::string& path() const { return path_; }

  ~TempText() {
    if (!path_.empty()) removeTemporary(path_.c_str());
    watch_.reset();  // the cleaner finds the file gone and ends
    if (cleaner_ > 0) {
      while (::waitpid(cleaner_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

 private:
  static bool closedOk(int fd) { return ::close(fd) == 0 || errno == EINTR; }

  // Makes a new file from `pattern`, its six Xs at `xs` made random: each
  // name is given to the cleaner, and acknowledged, before the file is
  // created. Returns its descriptor and sets path_, or -1 with errno.
  int makeFile(const std::string& pattern, std::size_t xs) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = pattern;
      unsigned char random[6];
      if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
      for (std::size_t i = 0; i < sizeof random; ++i) {
        name[xs + i] = kLetters[random[i] % (sizeof kLetters - 1)];
      }
      char ack = 0;
      if (!writeAll(watch_.get(), name) || !readExactly(ack_.get(), &ack, 1)) {
        errno = ECHILD;
        return -1;
      }
      const int fd = retryOnEintr([&] {
        return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      0600);
      });
      if (fd >= 0) {
        path_ = std::move(name);
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
  }

  // Starts the cleaner for names of `size` bytes. It takes each name from
  // the pipe (the last one counts) and acknowledges it; at the pipe's end it
  // removes what is at the last name, when that is this user's.
  bool startCleaner(std::size_t size) {
    int watchFds[2], ackFds[2];
    if (::pipe2(watchFds, O_CLOEXEC) != 0) return false;
    UniqueFd watchRead(watchFds[0]);
    watch_ = UniqueFd(watchFds[1]);
    if (::pipe2(ackFds, O_CLOEXEC) != 0) return false;
    ack_ = UniqueFd(ackFds[0]);
    UniqueFd ackWrite(ackFds[1]);
    // Made before the fork: the cleaner allocates nothing.
    std::string held(size, '\0'), next(size, '\0');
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
      const int low = std::min(watchFds[0], ackFds[1]);
      const int high = std::max(watchFds[0], ackFds[1]);
      ::close_range(3, static_cast<unsigned>(low) - 1, 0);
      ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
      ::close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
      bool have = false;
      // A name cut short by a kill mid-write is not taken.
      while (readExactly(watchFds[0], next.data(), size)) {
        std::memcpy(held.data(), next.data(), size);
        have = true;
        (void)!::write(ackFds[1], "k", 1);
      }
      // Only this user's: a name someone else took meanwhile is theirs.
      struct stat st;
      if (have && ::lstat(held.c_str(), &st) == 0 && st.st_uid == ::geteuid()) {
        removeTemporary(held.c_str());
      }
      ::_exit(0);
    }
    cleaner_ = pid;
    return true;
  }

  std::string path_;
  UniqueFd watch_;  // the cleaner's pipe: names, then its end
  UniqueFd ack_;    // the cleaner's acknowledgements
  pid_t cleaner_ = -1;
};

class SystemEditor : public TextEditor {
 public:
  SystemEditor(std::string fileName, const EditMessages& messages)
      : fileName_(std::move(fileName)), say_(messages) {}

  std::optional<std::string> edit(const std::string& text, EditUser& user) override {
    TempText temp;
    if (!temp.create(fileName_, text, user, say_)) return std::nullopt;
    const std::string command = editorCommand();
    // The value is a command line of its own ("code --wait", "emacs -nw"),
    // the file's name its last argument, never parsed by the shell.
    const std::string script = command + " \"$1\"";
    std::vector<std::string> words = {"/bin/sh", "-c", script, "sh", temp.path()};
    // The editor has the terminal as a launched command has it: Ctrl-C there
    // is the editor's.
    const ProgramEnd ran = runAndWait(words);
    if (ran.error != 0) {
      user.say(say_(EditText::CannotStartShell, {std::strerror(ran.error)}));
      return std::nullopt;
    }
    if (ran.end.how == CommandEnd::How::Signalled) {
      user.say(say_(EditText::EditorSignalled, {command, std::to_string(ran.end.number)}));
      return std::nullopt;
    }
    if (ran.end.number != 0) {
      user.say(say_(EditText::EditorFailed, {command, std::to_string(ran.end.number)}));
      return std::nullopt;
    }
    const std::uint64_t cap = std::max(kSavedFloor, kSavedGrowth * text.size());
    return readSaved(temp.path(), cap, user, say_);
  }

 private:
  std::string fileName_;
  EditMessages say_;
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

std::unique_ptr<TextEditor> systemEditor(const std::string& fileName,
                                         const EditMessages& messages) {
  return std::make_unique<SystemEditor>(fileName, messages);
}

bool japaneseMessages() { return check::openTerminal().japanese; }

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
  // The editor gets text, never the system's bytes: UTF-8 under LC_ALL=C too.
  const LocaleSet& set = localeSet();
  return set.kind == LocaleSet::Kind::SystemBytes ? "UTF-8" : set.charset;
}

std::string utf8ToEditorCharset(std::string_view utf8) {
  static const std::string set = editorCharset();
  return utf8ToCharset(utf8, set);
}

void writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace oblimaru::edit
