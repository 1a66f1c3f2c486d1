// oblimaru-edit on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "check/platform.h"
#include "edit/platform.h"
#include "launch/spawn_posix.h"
#include "sys/fd_posix.h"
#include "text/cp932.h"
#include "text/file_name.h"
#include "text/locale_charset_posix.h"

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
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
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

// The private temporary file that holds the text while the editor has it.
// It goes when the object goes, and also when this process is killed in any
// way (SIGKILL included): a small helper process, the cleaner, creates it and
// removes it as soon as a pipe from this process closes. Since the cleaner
// exists before the file does, no moment is left in which a kill would leave
// the file behind.
class TempText {
 public:
  // Creates the file in $TMPDIR (else /tmp), mode 0600, holding text. The
  // environment file's name ends the temporary name, for the editor's title.
  bool create(const std::string& fileName, const std::string& text, EditUser& user,
              const EditMessages& say) {
    std::string dir = environmentValue("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::string base = fileName.substr(fileName.find_last_of('/') + 1);
    if (base.size() > 64) base.resize(64);
    const std::string pattern = dir + "/oblimaru-edit-XXXXXX-" + base;
    struct stat made {};
    const int error = startCleaner(pattern, static_cast<int>(base.size() + 1), made);
    if (error != 0) {
      user.say(path_.empty() && cleaner_ > 0
                   ? say(EditText::CannotMakeTemporary, {shownFileName(dir), std::strerror(error)})
                   : say(EditText::CannotStart, {std::strerror(error)}));
      return false;
    }
    // The file the cleaner made, and no other: not a link put in its place.
    UniqueFd file(retryOnEintr([&] {
      return ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_dev != made.st_dev || st.st_ino != made.st_ino) {
      user.say(say(EditText::CannotWriteTemporary,
                   {shownFileName(path_), std::strerror(file ? EEXIST : errno)}));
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

  // What the cleaner tells about the file it made.
  struct Made {
    int error;
    dev_t device;
    ino_t inode;
  };

  // Starts the cleaner, which makes the file from `pattern` (mkostemps with
  // `suffix` bytes after the Xs) and reports it; sets path_ to its name.
  // Returns 0, or the number of the error that stopped it.
  int startCleaner(const std::string& pattern, int suffix, struct stat& made) {
    int watchFds[2], reportFds[2];
    if (::pipe2(watchFds, O_CLOEXEC) != 0) return errno;
    UniqueFd watchRead(watchFds[0]);
    watch_ = UniqueFd(watchFds[1]);
    if (::pipe2(reportFds, O_CLOEXEC) != 0) return errno;
    UniqueFd reportRead(reportFds[0]), reportWrite(reportFds[1]);
    std::string path = pattern;  // the child's copy becomes the name
    const pid_t pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) {
      // The cleaner: this process has one thread, so the child may make the
      // file with mkostemps; after that only async-signal-safe calls. It
      // outlives hang-ups, Ctrl-C and a plain kill of the group, and ends
      // when the pipe does.
      for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
        ::signal(sig, SIG_IGN);
      }
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      for (int std = 0; std <= 2; ++std) ::dup2(null, std);
      // Nothing else of this process is kept open by it: not the pipes a
      // caller reads to their end, not the temporary file.
      const int low = std::min(watchFds[0], reportFds[1]);
      const int high = std::max(watchFds[0], reportFds[1]);
      ::close_range(3, static_cast<unsigned>(low) - 1, 0);
      ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
      ::close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
      Made report{0, 0, 0};
      const int fd = ::mkostemps(path.data(), suffix, O_CLOEXEC);
      struct stat st;
      if (fd < 0) {
        report.error = errno;
      } else if (::fstat(fd, &st) != 0) {
        report.error = errno;
      } else {
        report.device = st.st_dev;
        report.inode = st.st_ino;
      }
      if (fd >= 0) ::close(fd);
      (void)!::write(reportFds[1], &report, sizeof report);
      (void)!::write(reportFds[1], path.data(), path.size());
      ::close(reportFds[1]);
      if (fd >= 0) {
        char byte;
        while (::read(watchFds[0], &byte, 1) != 0 && errno == EINTR) {
        }
        removeTemporary(path.c_str());
      }
      ::_exit(0);
    }
    cleaner_ = pid;
    reportWrite.reset();
    std::string answer;
    char block[512];
    for (;;) {
      const ssize_t n = retryOnEintr([&] { return ::read(reportRead.get(), block, sizeof block); });
      if (n <= 0) break;
      answer.append(block, static_cast<std::size_t>(n));
    }
    if (answer.size() != sizeof(Made) + pattern.size()) return ECHILD;
    Made report;
    std::memcpy(&report, answer.data(), sizeof report);
    if (report.error != 0) return report.error;
    path_ = answer.substr(sizeof report);
    made.st_dev = report.device;
    made.st_ino = report.inode;
    return 0;
  }

  std::string path_;
  UniqueFd watch_;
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
    const struct timespec moment = {0, 200 * 1000 * 1000};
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

void writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace oblimaru
