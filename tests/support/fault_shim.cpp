// A fault-injecting LD_PRELOAD library for black-box tests: it makes a chosen
// file operation of the program fail with a chosen errno, kills the program
// with SIGKILL at it, or delays it, and logs every operation it counts.
//
// Configuration, read once from the environment:
//   OBLIMARU_FAULT      rules "op:N:action", separated by commas
//                       op      open create write sync dirsync close rename link
//                               truncate unlink chmod chown lock xattr (fsetxattr,
//                               which acl_set_fd and attr_copy_fd call) ioctl, stat
//                               (stat, lstat, fstatat of a name), copy
//                               (copy_file_range), or any (every counted call,
//                               whatever its kind, but tiocsti and clock);
//                       clock:  a reading of the real-time clock (clock_gettime
//                               of CLOCK_REALTIME), e.g. clock:1:EOVERFLOW as a
//                               32-bit time_t gives past 2038; counted and logged
//                               only when a clock rule or OBLIMARU_FAULT_CLOCK
//                               is given;
//                               tiocsti: ioctl(..., TIOCSTI, ...) on any descriptor
//                               (a terminal is never inside the directory), as a
//                               kernel with dev.tty.legacy_tiocsti=0 refuses it
//                       N       the Nth counted call of that kind (1-based);
//                               "N+" the Nth and every later one
//                       action  an errno name (ENOSPC, EIO, EROFS, EACCES, ...):
//                               the call is not made and fails with it (close is
//                               made, then reported failed, as Linux does);
//                               KILL: SIGKILL before the call; KILLAFTER: SIGKILL
//                               right after it; DELAYms: sleep, then the call;
//                               SHORT: a write of half the bytes asked for;
//                               SWAP: right after the call, the name of
//                               OBLIMARU_FAULT_SWAP is swapped for a symbolic
//                               link to its victim until just before the next
//                               counted call (or the exit), its own file kept
//                               aside and then put back; WAITGO: the call
//                               made once the file OBLIMARU_FAULT_GO exists
//   OBLIMARU_FAULT_DIR  only calls on paths inside this directory (or the
//                       directory itself), and on descriptors opened on them,
//                       count; everything else passes untouched, so the C
//                       library's own files never disturb the count
//   OBLIMARU_FAULT_SWAP "NAME:VICTIM", two absolute paths, for SWAP
//   OBLIMARU_FAULT_GO   the file WAITGO waits for
//   OBLIMARU_FAULT_LOG  a file that gets one line per counted call:
//                       "seq op n path [-> path2] action"
//   OBLIMARU_FAULT_CLOCK  "YYYY-MM-DD hh:mm:ss" (UTC): the real-time clock the
//                       program reads (clock_gettime of CLOCK_REALTIME) starts
//                       at that moment and runs on; for dates libfaketime
//                       cannot give a 32-bit program (it has no 64-bit time
//                       calls there)
//   OBLIMARU_FAULT_EXE  the base name of the executable the shim acts in
//                       (default "oblimaru"): setpriv before it and the
//                       interpreter after it run with the library loaded, and
//                       must neither count nor fail
//
// "open" counts opens that create nothing; an open with O_CREAT or O_TMPFILE
// counts as "create", and so does mkstemp and its kin (they open inside the C
// library, where no preloaded symbol reaches). fsync or fdatasync of a
// directory counts as "dirsync". A path /proc/self/fd/N names the file that
// descriptor N was opened on.
//
// A program built with 64-bit offsets and time on a 32-bit system calls the
// 64-bit names (open64, ftruncate64, __clock_gettime64, __ioctl_time64...),
// one built without them the plain ones: the shim defines both sets itself,
// so it is built without those switches (with them the plain names would be
// renamed to the 64-bit ones and collide).
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Op {
  kOpen,
  kCreate,
  kWrite,
  kSync,
  kDirSync,
  kClose,
  kRename,
  kLink,
  kTruncate,
  kUnlink,
  kChmod,
  kChown,
  kLock,
  kXattr,
  kIoctl,
  kStat,
  kCopy,
  kTiocsti,
  kClock,
  kAny,
  kOpCount
};

const char* const kOpNames[kOpCount] = {"open",  "create", "write",   "sync",     "dirsync",
                                        "close", "rename", "link",    "truncate", "unlink",
                                        "chmod", "chown",  "lock",    "xattr",    "ioctl",
                                        "stat",  "copy",   "tiocsti", "clock",    "any"};

enum class Action { None, Fail, Kill, KillAfter, Delay, Short, Swap, WaitGo };

struct Rule {
  Op op = kAny;
  long n = 0;
  bool onward = false;
  Action action = Action::None;
  int error = 0;
  long delayMs = 0;
};

struct ErrnoName {
  const char* name;
  int value;
};

const ErrnoName kErrnos[] = {
    {"ENOSPC", ENOSPC},
    {"EIO", EIO},
    {"EROFS", EROFS},
    {"EACCES", EACCES},
    {"EPERM", EPERM},
    {"EDQUOT", EDQUOT},
    {"EMFILE", EMFILE},
    {"ENFILE", ENFILE},
    {"ENOENT", ENOENT},
    {"ENOTDIR", ENOTDIR},
    {"EXDEV", EXDEV},
    {"EINTR", EINTR},
    {"EAGAIN", EAGAIN},
    {"EFBIG", EFBIG},
    {"ENXIO", ENXIO},
    {"ENODEV", ENODEV},
    {"EBUSY", EBUSY},
    {"ENAMETOOLONG", ENAMETOOLONG},
    {"EEXIST", EEXIST},
    {"EINVAL", EINVAL},
    {"EWOULDBLOCK", EWOULDBLOCK},
    {"ENOLCK", ENOLCK},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"ENOSYS", ENOSYS},
    {"EMLINK", EMLINK},
    {"EOVERFLOW", EOVERFLOW},
};

constexpr int kMaxRules = 16;
constexpr int kMaxFds = 4096;

struct State {
  bool ready = false;
  bool active = false;
  char dir[PATH_MAX] = {};
  size_t dirLen = 0;
  char log[PATH_MAX] = {};
  Rule rules[kMaxRules];
  int ruleCount = 0;
  long counts[kOpCount] = {};
  long seq = 0;
  char* fdPaths[kMaxFds] = {};
  bool clockSet = false;
  std::int64_t clockStart = 0;  // OBLIMARU_FAULT_CLOCK, seconds since 1970 (UTC)
  // SWAP: the name swapped for a symbolic link to the victim.
  char swapName[PATH_MAX] = {};
  char swapVictim[PATH_MAX] = {};
  bool swapped = false;
  bool swapKept = false;   // the name's own file was moved aside
  char go[PATH_MAX] = {};  // WAITGO: the file waited for
};

State g;

// The real functions. The counting helpers look theirs up at each call: one
// helper serves calls of several names with the same signature (rename and
// link, open and open64), which a cached pointer would mix up.
template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);

int rawOpen(const char* path, int flags, mode_t mode) {
  static auto fn = real<OpenFn>("open");
  return fn(path, flags, mode);
}

ssize_t rawWrite(int fd, const void* buf, size_t n) {
  static auto fn = real<WriteFn>("write");
  return fn(fd, buf, n);
}

int rawClose(int fd) {
  static auto fn = real<CloseFn>("close");
  return fn(fd);
}

// Removes "//" and "/./" so that a path built from a directory and a name
// compares with the configured directory.
void normalise(char* p) {
  char* out = p;
  for (const char* in = p; *in != '\0';) {
    if (in[0] == '/' && in[1] == '/') {
      ++in;
    } else if (in[0] == '/' && in[1] == '.' && (in[2] == '/' || in[2] == '\0')) {
      in += 2;
      if (*in == '\0' && out == p) *out++ = '/';
    } else {
      *out++ = *in++;
    }
  }
  if (out > p + 1 && out[-1] == '/') --out;
  *out = '\0';
}

bool parseRule(const char* text, size_t len, Rule& rule) {
  char buf[128];
  if (len >= sizeof buf) return false;
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  char* first = std::strchr(buf, ':');
  if (first == nullptr) return false;
  *first = '\0';
  char* second = std::strchr(first + 1, ':');
  if (second == nullptr) return false;
  *second = '\0';
  int op = -1;
  for (int i = 0; i < kOpCount; ++i) {
    if (std::strcmp(buf, kOpNames[i]) == 0) op = i;
  }
  if (op < 0) return false;
  rule.op = static_cast<Op>(op);
  char* end = nullptr;
  rule.n = std::strtol(first + 1, &end, 10);
  if (end == first + 1 || rule.n < 1) return false;
  rule.onward = *end == '+';
  const char* action = second + 1;
  if (std::strcmp(action, "KILL") == 0) {
    rule.action = Action::Kill;
  } else if (std::strcmp(action, "KILLAFTER") == 0) {
    rule.action = Action::KillAfter;
  } else if (std::strcmp(action, "SHORT") == 0) {
    rule.action = Action::Short;
  } else if (std::strcmp(action, "SWAP") == 0) {
    rule.action = Action::Swap;
  } else if (std::strcmp(action, "WAITGO") == 0) {
    rule.action = Action::WaitGo;
  } else if (std::strncmp(action, "DELAY", 5) == 0) {
    rule.action = Action::Delay;
    rule.delayMs = std::strtol(action + 5, nullptr, 10);
  } else {
    for (const ErrnoName& e : kErrnos) {
      if (std::strcmp(action, e.name) == 0) {
        rule.action = Action::Fail;
        rule.error = e.value;
      }
    }
    if (rule.action != Action::Fail) return false;
  }
  return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar,
// in 64 bits whatever the width of time_t.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "YYYY-MM-DD hh:mm:ss" as seconds since 1970 (UTC).
bool parseMoment(const char* text, std::int64_t& seconds) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return false;
  seconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec;
  return true;
}

void complain(const char* what) {
  static const char prefix[] = "fault_shim: ";
  rawWrite(2, prefix, sizeof prefix - 1);
  rawWrite(2, what, std::strlen(what));
  rawWrite(2, "\n", 1);
}

void init() {
  if (g.ready) return;
  g.ready = true;
  const char* dir = std::getenv("OBLIMARU_FAULT_DIR");
  if (dir == nullptr || dir[0] != '/') return;
  const char* exe = std::getenv("OBLIMARU_FAULT_EXE");
  if (exe == nullptr) exe = "oblimaru";
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  const char* base = std::strrchr(self, '/');
  base = base == nullptr ? self : base + 1;
  if (std::strcmp(base, exe) != 0) return;

  std::snprintf(g.dir, sizeof g.dir, "%s", dir);
  normalise(g.dir);
  g.dirLen = std::strlen(g.dir);
  if (const char* go = std::getenv("OBLIMARU_FAULT_GO")) {
    std::snprintf(g.go, sizeof g.go, "%s", go);
  }
  if (const char* swap = std::getenv("OBLIMARU_FAULT_SWAP")) {
    const char* colon = std::strchr(swap, ':');
    if (colon != nullptr) {
      std::snprintf(g.swapName, sizeof g.swapName, "%.*s", static_cast<int>(colon - swap), swap);
      std::snprintf(g.swapVictim, sizeof g.swapVictim, "%s", colon + 1);
    }
  }
  if (const char* log = std::getenv("OBLIMARU_FAULT_LOG")) {
    std::snprintf(g.log, sizeof g.log, "%s", log);
  }
  if (const char* rules = std::getenv("OBLIMARU_FAULT")) {
    const char* p = rules;
    while (*p != '\0') {
      const char* comma = std::strchr(p, ',');
      size_t len = comma == nullptr ? std::strlen(p) : static_cast<size_t>(comma - p);
      if (len > 0) {
        Rule rule;
        if (g.ruleCount < kMaxRules && parseRule(p, len, rule)) {
          g.rules[g.ruleCount++] = rule;
        } else {
          complain("bad rule in OBLIMARU_FAULT");
        }
      }
      p += len;
      if (*p == ',') ++p;
    }
  }
  if (const char* clock = std::getenv("OBLIMARU_FAULT_CLOCK")) {
    if (parseMoment(clock, g.clockStart)) {
      g.clockSet = true;
    } else {
      complain("bad moment in OBLIMARU_FAULT_CLOCK");
    }
  }
  g.active = true;
}

__attribute__((constructor)) void initAtLoad() { init(); }

bool inside(const char* path) {
  if (std::strncmp(path, g.dir, g.dirLen) != 0) return false;
  return path[g.dirLen] == '/' || path[g.dirLen] == '\0';
}

// The absolute path a (dirfd, path) pair names, lexically; false when it
// cannot be told.
bool resolve(int dirfd, const char* path, char* out) {
  if (path == nullptr) return false;
  // A descriptor reopened through /proc is the file it was opened on.
  static const char kSelf[] = "/proc/self/fd/";
  if (std::strncmp(path, kSelf, sizeof kSelf - 1) == 0) {
    char* end = nullptr;
    const long fd = std::strtol(path + sizeof kSelf - 1, &end, 10);
    if (end != path + sizeof kSelf - 1 && *end == '\0' && fd >= 0 && fd < kMaxFds &&
        g.fdPaths[fd] != nullptr) {
      std::snprintf(out, PATH_MAX, "%s", g.fdPaths[fd]);
      return true;
    }
  }
  if (path[0] == '/') {
    std::snprintf(out, PATH_MAX, "%s", path);
  } else {
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      if (getcwd(base, sizeof base) == nullptr) return false;
    } else if (dirfd >= 0 && dirfd < kMaxFds && g.fdPaths[dirfd] != nullptr) {
      std::snprintf(base, sizeof base, "%s", g.fdPaths[dirfd]);
    } else {
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      ssize_t n = readlink(link, base, sizeof base - 1);
      if (n <= 0) return false;
      base[n] = '\0';
    }
    const size_t baseLen = std::strlen(base);
    const size_t pathLen = std::strlen(path);
    if (baseLen + 1 + pathLen >= PATH_MAX) return false;
    std::memcpy(out, base, baseLen);
    out[baseLen] = '/';
    std::memcpy(out + baseLen + 1, path, pathLen + 1);
  }
  normalise(out);
  return true;
}

bool pathCounts(int dirfd, const char* path, char* out) {
  init();
  return g.active && resolve(dirfd, path, out) && inside(out);
}

const char* fdPath(int fd) {
  init();
  if (!g.active || fd < 0 || fd >= kMaxFds) return nullptr;
  return g.fdPaths[fd];
}

void track(int fd, const char* path) {
  if (fd < 0 || fd >= kMaxFds) return;
  std::free(g.fdPaths[fd]);
  g.fdPaths[fd] = path == nullptr ? nullptr : strdup(path);
}

void logLine(Op op, long n, const char* path, const char* path2, const char* action) {
  if (g.log[0] == '\0') return;
  char line[3 * PATH_MAX];
  int len = std::snprintf(line, sizeof line, "%ld %s %ld %s%s%s %s\n", g.seq, kOpNames[op], n, path,
                          path2 != nullptr ? " -> " : "", path2 != nullptr ? path2 : "", action);
  if (len <= 0) return;
  int fd = rawOpen(g.log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  rawWrite(fd, line,
           static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1);
  rawClose(fd);
}

// SWAP: the name becomes a symbolic link to the victim, its own file kept
// aside, as someone who may write the directory can do at any moment; the
// next counted call finds it put back. Made with the real calls, uncounted.
void swapIn() {
  using RenameFn = int (*)(const char*, const char*);
  using SymlinkFn = int (*)(const char*, const char*);
  static auto realRename = real<RenameFn>("rename");
  static auto realSymlink = real<SymlinkFn>("symlink");
  if (g.swapped || g.swapName[0] == '\0') return;
  char link[PATH_MAX + 16];
  char kept[PATH_MAX + 16];
  std::snprintf(link, sizeof link, "%s.shim-link", g.swapName);
  std::snprintf(kept, sizeof kept, "%s.shim-kept", g.swapName);
  if (realSymlink(g.swapVictim, link) != 0) return;
  g.swapKept = realRename(g.swapName, kept) == 0;
  realRename(link, g.swapName);
  g.swapped = true;
}

void swapOut() {
  using RenameFn = int (*)(const char*, const char*);
  using UnlinkFn = int (*)(const char*);
  static auto realRename = real<RenameFn>("rename");
  static auto realUnlink = real<UnlinkFn>("unlink");
  if (!g.swapped) return;
  g.swapped = false;
  const int saved = errno;
  char kept[PATH_MAX + 16];
  std::snprintf(kept, sizeof kept, "%s.shim-kept", g.swapName);
  if (g.swapKept) {
    realRename(kept, g.swapName);
  } else {
    realUnlink(g.swapName);
  }
  errno = saved;
}

__attribute__((destructor)) void swapOutAtExit() { swapOut(); }

// What a counted call of kind op is to do; logs it.
Rule decide(Op op, const char* path, const char* path2 = nullptr) {
  swapOut();
  const long n = ++g.counts[op];
  // A terminal's TIOCSTI and a clock reading are no file operations: "any"
  // counts without them.
  const long any = op == kTiocsti || op == kClock ? 0 : ++g.counts[kAny];
  ++g.seq;
  Rule chosen;
  for (int i = 0; i < g.ruleCount; ++i) {
    const Rule& r = g.rules[i];
    const long k = r.op == kAny ? any : n;
    if (r.op != op && (r.op != kAny || op == kTiocsti || op == kClock)) continue;
    if (k == r.n || (r.onward && k > r.n)) {
      chosen = r;
      break;
    }
  }
  char action[32] = "pass";
  switch (chosen.action) {
    case Action::None:
      break;
    case Action::Fail:
      for (const ErrnoName& e : kErrnos) {
        if (e.value == chosen.error) {
          std::snprintf(action, sizeof action, "%s", e.name);
          break;
        }
      }
      break;
    case Action::Kill:
      std::snprintf(action, sizeof action, "KILL");
      break;
    case Action::KillAfter:
      std::snprintf(action, sizeof action, "KILLAFTER");
      break;
    case Action::Delay:
      std::snprintf(action, sizeof action, "DELAY%ld", chosen.delayMs);
      break;
    case Action::Short:
      std::snprintf(action, sizeof action, "SHORT");
      break;
    case Action::Swap:
      std::snprintf(action, sizeof action, "SWAP");
      break;
    case Action::WaitGo:
      std::snprintf(action, sizeof action, "WAITGO");
      break;
  }
  logLine(op, n, path, path2, action);
  if (chosen.action == Action::Kill) raise(SIGKILL);
  if (chosen.action == Action::WaitGo) {
    // Until the test has done what it does meanwhile; a minute at most.
    using AccessFn = int (*)(const char*, int);
    static auto realAccess = real<AccessFn>("access");
    for (int i = 0; i < 6000 && realAccess(g.go, F_OK) != 0; ++i) {
      timespec t{0, 10000000L};
      nanosleep(&t, nullptr);
    }
  }
  if (chosen.action == Action::Delay) {
    timespec t{chosen.delayMs / 1000, (chosen.delayMs % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
  }
  return chosen;
}

// Ends a call made under a rule: KILLAFTER kills now, otherwise the result
// passes through with the caller's errno kept.
template <typename T>
T after(const Rule& rule, T result) {
  if (rule.action == Action::KillAfter) raise(SIGKILL);
  if (rule.action == Action::Swap) swapIn();
  return result;
}

bool opensToCreate(int flags) {
  return (flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE;
}

bool needsMode(int flags) { return opensToCreate(flags); }

int countedOpen(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  const auto fn = real<OpenatFn>(name);
  char full[PATH_MAX];
  if (!pathCounts(dirfd, path, full)) return fn(dirfd, path, flags, mode);
  Rule rule = decide(opensToCreate(flags) ? kCreate : kOpen, full);
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return -1;
  }
  int fd = fn(dirfd, path, flags, mode);
  if (fd >= 0) track(fd, full);
  return after(rule, fd);
}

// A call on a descriptor: counted when the descriptor was opened inside the
// directory. Returns true and sets rule when counted.
bool fdCounts(int fd, Op op, Rule& rule) {
  const char* path = fdPath(fd);
  if (path == nullptr) return false;
  rule = decide(op, path);
  return true;
}

ssize_t shortened(size_t n, const Rule& rule) {
  return static_cast<ssize_t>(rule.action == Action::Short && n > 1 ? n / 2 : n);
}

Op syncKind(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return kDirSync;
  return kSync;
}

template <typename Fn, typename... Args>
int pathCall(Op op, const char* name, int dirfd, const char* path, Args... args) {
  const auto fn = real<Fn>(name);
  char full[PATH_MAX];
  if (!pathCounts(dirfd, path, full)) return fn(args...);
  Rule rule = decide(op, full);
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return -1;
  }
  return after(rule, fn(args...));
}

template <typename Fn, typename... Args>
int twoPathCall(Op op, const char* name, int fd1, const char* p1, int fd2, const char* p2,
                Args... args) {
  const auto fn = real<Fn>(name);
  char a[PATH_MAX];
  char b[PATH_MAX];
  init();
  bool countsA = g.active && resolve(fd1, p1, a) && inside(a);
  bool countsB = g.active && resolve(fd2, p2, b) && inside(b);
  if (!countsA && !countsB) return fn(args...);
  Rule rule = decide(op, countsA ? a : p1, countsB ? b : p2);
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return -1;
  }
  return after(rule, fn(args...));
}

template <typename Fn, typename... Args>
auto fdCall(Op op, const char* name, int fd, Args... args) {
  const auto fn = real<Fn>(name);
  Rule rule;
  if (!fdCounts(fd, op, rule)) return fn(args...);
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return static_cast<decltype(fn(args...))>(-1);
  }
  return after(rule, fn(args...));
}

// The 64-bit timespec of a 32-bit C library's __clock_gettime64 (on a 64-bit
// one it is the plain timespec, and nothing calls that name).
struct Timespec64 {
  std::int64_t tv_sec;
  long tv_nsec;
  long padding;  // 32-bit systems only; absent where long is 64-bit
};

// A reading of the real-time clock, counted and perhaps failed or set.
// Returns -2 when the clock is not the shim's to read (the caller reads it).
int readClock(clockid_t id, std::int64_t& seconds, long& nanoseconds) {
  init();
  if (!g.active || id != CLOCK_REALTIME) return -2;
  // Readings are counted and logged only where the clock is asked about, so
  // that the logs of file calls stay as they were.
  bool asked = g.clockSet;
  for (int i = 0; i < g.ruleCount; ++i) asked = asked || g.rules[i].op == kClock;
  if (!asked) return -2;
  const Rule rule = decide(kClock, "-");
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return -1;
  }
  if (!g.clockSet) return after(rule, -2);
  // The set moment plus the time the program has run, from the process's
  // CPU-independent monotonic clock.
  static std::int64_t startNs = -1;
  timespec mono{};
  using Fn = int (*)(clockid_t, timespec*);
  static auto fn = real<Fn>("clock_gettime");
  fn(CLOCK_MONOTONIC, &mono);
  const std::int64_t nowNs = static_cast<std::int64_t>(mono.tv_sec) * 1'000'000'000 + mono.tv_nsec;
  if (startNs < 0) startNs = nowNs;
  const std::int64_t ran = nowNs - startNs;
  seconds = g.clockStart + ran / 1'000'000'000;
  nanoseconds = static_cast<long>(ran % 1'000'000'000);
  return after(rule, 0);
}

int countedIoctl(const char* name, int fd, unsigned long request, void* argument) {
  using Fn = int (*)(int, unsigned long, void*);
  if (request == TIOCSTI) {
    const auto fn = real<Fn>(name);
    init();
    if (!g.active) return fn(fd, request, argument);
    char path[PATH_MAX];
    const char* tty = ttyname_r(fd, path, sizeof path) == 0 ? path : "-";
    const Rule rule = decide(kTiocsti, tty);
    if (rule.action == Action::Fail) {
      errno = rule.error;
      return -1;
    }
    return after(rule, fn(fd, request, argument));
  }
  Rule rule;
  if (!fdCounts(fd, kIoctl, rule)) return real<Fn>(name)(fd, request, argument);
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return -1;
  }
  return after(rule, real<Fn>(name)(fd, request, argument));
}

}  // namespace

extern "C" {

int __ioctl_time64(int fd, unsigned long request, ...);
int __clock_gettime64(clockid_t id, Timespec64* stamp);

int clock_gettime(clockid_t id, timespec* stamp) {
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  const int result = readClock(id, seconds, nanoseconds);
  if (result == -2) {
    using Fn = int (*)(clockid_t, timespec*);
    static auto fn = real<Fn>("clock_gettime");
    return fn(id, stamp);
  }
  if (result != 0) return result;
  if (static_cast<std::int64_t>(static_cast<time_t>(seconds)) != seconds) {
    errno = EOVERFLOW;  // as a 32-bit time_t's clock_gettime fails past 2038
    return -1;
  }
  stamp->tv_sec = static_cast<time_t>(seconds);
  stamp->tv_nsec = nanoseconds;
  return 0;
}

int __clock_gettime64(clockid_t id, Timespec64* stamp) {
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  const int result = readClock(id, seconds, nanoseconds);
  if (result == -2) {
    using Fn = int (*)(clockid_t, Timespec64*);
    static auto fn = real<Fn>("__clock_gettime64");
    return fn(id, stamp);
  }
  if (result != 0) return result;
  stamp->tv_sec = seconds;
  stamp->tv_nsec = nanoseconds;
  return 0;
}

int __open_2(const char*, int);
int __open64_2(const char*, int);
int __openat_2(int, const char*, int);
int __openat64_2(int, const char*, int);

#define OPEN_MODE(flags)                         \
  mode_t mode = 0;                               \
  if (needsMode(flags)) {                        \
    va_list ap;                                  \
    va_start(ap, flags);                         \
    mode = static_cast<mode_t>(va_arg(ap, int)); \
    va_end(ap);                                  \
  }

int open(const char* path, int flags, ...) {
  OPEN_MODE(flags)
  return countedOpen("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  OPEN_MODE(flags)
  return countedOpen("openat64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  OPEN_MODE(flags)
  return countedOpen("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  OPEN_MODE(flags)
  return countedOpen("openat64", dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  return countedOpen("openat", AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
  return countedOpen("openat64", AT_FDCWD, path, flags, 0);
}
int __openat_2(int dirfd, const char* path, int flags) {
  return countedOpen("openat", dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char* path, int flags) {
  return countedOpen("openat64", dirfd, path, flags, 0);
}

// mkstemp and its kin open inside the C library, out of the shim's reach, so
// they are counted here: a create, the descriptor tracked under the name made.
int mkostemps(char* nameTemplate, int suffixLength, int flags) {
  using Fn = int (*)(char*, int, int);
  static auto fn = real<Fn>("mkostemps");
  char full[PATH_MAX];
  if (!pathCounts(AT_FDCWD, nameTemplate, full)) return fn(nameTemplate, suffixLength, flags);
  Rule rule = decide(kCreate, full);
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return -1;
  }
  int fd = fn(nameTemplate, suffixLength, flags);
  if (fd >= 0 && resolve(AT_FDCWD, nameTemplate, full)) track(fd, full);
  return after(rule, fd);
}

int mkostemps64(char* nameTemplate, int suffixLength, int flags) {
  return mkostemps(nameTemplate, suffixLength, flags);
}
int mkstemp(char* nameTemplate) { return mkostemps(nameTemplate, 0, 0); }
int mkstemp64(char* nameTemplate) { return mkostemps(nameTemplate, 0, 0); }
int mkostemp(char* nameTemplate, int flags) { return mkostemps(nameTemplate, 0, flags); }
int mkostemp64(char* nameTemplate, int flags) { return mkostemps(nameTemplate, 0, flags); }
int mkstemps(char* nameTemplate, int suffixLength) {
  return mkostemps(nameTemplate, suffixLength, 0);
}
int mkstemps64(char* nameTemplate, int suffixLength) {
  return mkostemps(nameTemplate, suffixLength, 0);
}

int creat(const char* path, mode_t mode) {
  return countedOpen("openat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
  return countedOpen("openat64", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

ssize_t write(int fd, const void* buf, size_t n) {
  static auto fn = real<WriteFn>("write");
  Rule rule;
  if (!fdCounts(fd, kWrite, rule)) return fn(fd, buf, n);
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return -1;
  }
  return after(rule, fn(fd, buf, static_cast<size_t>(shortened(n, rule))));
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  using Fn = ssize_t (*)(int, const void*, size_t, off_t);
  static auto fn = real<Fn>("pwrite");
  Rule rule;
  if (!fdCounts(fd, kWrite, rule)) return fn(fd, buf, n, offset);
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return -1;
  }
  return after(rule, fn(fd, buf, static_cast<size_t>(shortened(n, rule)), offset));
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
  using Fn = ssize_t (*)(int, const void*, size_t, off64_t);
  static auto fn = real<Fn>("pwrite64");
  Rule rule;
  if (!fdCounts(fd, kWrite, rule)) return fn(fd, buf, n, offset);
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return -1;
  }
  return after(rule, fn(fd, buf, static_cast<size_t>(shortened(n, rule)), offset));
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  using Fn = ssize_t (*)(int, const struct iovec*, int);
  return fdCall<Fn>(kWrite, "writev", fd, fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  using Fn = ssize_t (*)(int, const struct iovec*, int, off_t);
  return fdCall<Fn>(kWrite, "pwritev", fd, fd, iov, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset) {
  using Fn = ssize_t (*)(int, const struct iovec*, int, off64_t);
  return fdCall<Fn>(kWrite, "pwritev64", fd, fd, iov, count, offset);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t n) {
  using Fn = ssize_t (*)(int, int, off_t*, size_t);
  return fdCall<Fn>(kWrite, "sendfile", out, out, in, offset, n);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t n) {
  using Fn = ssize_t (*)(int, int, off64_t*, size_t);
  return fdCall<Fn>(kWrite, "sendfile64", out, out, in, offset, n);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t n,
                        unsigned int flags) {
  using Fn = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int);
  return fdCall<Fn>(kCopy, "copy_file_range", out, in, inOffset, out, outOffset, n, flags);
}

int fsync(int fd) {
  using Fn = int (*)(int);
  if (fdPath(fd) == nullptr) return real<Fn>("fsync")(fd);
  return fdCall<Fn>(syncKind(fd), "fsync", fd, fd);
}

int fdatasync(int fd) {
  using Fn = int (*)(int);
  if (fdPath(fd) == nullptr) return real<Fn>("fdatasync")(fd);
  return fdCall<Fn>(syncKind(fd), "fdatasync", fd, fd);
}

int close(int fd) {
  static auto fn = real<CloseFn>("close");
  Rule rule;
  if (!fdCounts(fd, kClose, rule)) return fn(fd);
  track(fd, nullptr);
  // The descriptor is released even when close reports an error.
  int result = fn(fd);
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return -1;
  }
  return after(rule, result);
}

int dup(int fd) {
  using Fn = int (*)(int);
  static auto fn = real<Fn>("dup");
  int copy = fn(fd);
  const char* path = fdPath(fd);
  if (copy >= 0 && path != nullptr) track(copy, path);
  return copy;
}

int dup2(int fd, int target) {
  using Fn = int (*)(int, int);
  static auto fn = real<Fn>("dup2");
  int copy = fn(fd, target);
  if (copy >= 0 && g.active) track(copy, fdPath(fd));
  return copy;
}

int dup3(int fd, int target, int flags) {
  using Fn = int (*)(int, int, int);
  static auto fn = real<Fn>("dup3");
  int copy = fn(fd, target, flags);
  if (copy >= 0 && g.active) track(copy, fdPath(fd));
  return copy;
}

int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  return twoPathCall<Fn>(kRename, "rename", AT_FDCWD, from, AT_FDCWD, to, from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  using Fn = int (*)(int, const char*, int, const char*);
  return twoPathCall<Fn>(kRename, "renameat", fromDir, from, toDir, to, fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  using Fn = int (*)(int, const char*, int, const char*, unsigned int);
  return twoPathCall<Fn>(kRename, "renameat2", fromDir, from, toDir, to, fromDir, from, toDir, to,
                         flags);
}

int link(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  return twoPathCall<Fn>(kLink, "link", AT_FDCWD, from, AT_FDCWD, to, from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  using Fn = int (*)(int, const char*, int, const char*, int);
  // linkat(fd, "", ..., AT_EMPTY_PATH) names the descriptor itself; only the
  // new name decides whether the call counts.
  static auto fn = real<Fn>("linkat");
  char b[PATH_MAX];
  if (!pathCounts(toDir, to, b)) return fn(fromDir, from, toDir, to, flags);
  char a[PATH_MAX];
  if (!resolve(fromDir, from, a)) std::snprintf(a, sizeof a, "%s", from);
  Rule rule = decide(kLink, a, b);
  if (rule.action == Action::Fail) {
    errno = rule.error;
    return -1;
  }
  return after(rule, fn(fromDir, from, toDir, to, flags));
}

int unlink(const char* path) {
  using Fn = int (*)(const char*);
  return pathCall<Fn>(kUnlink, "unlink", AT_FDCWD, path, path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  using Fn = int (*)(int, const char*, int);
  return pathCall<Fn>(kUnlink, "unlinkat", dirfd, path, dirfd, path, flags);
}

int ftruncate(int fd, off_t length) {
  using Fn = int (*)(int, off_t);
  return fdCall<Fn>(kTruncate, "ftruncate", fd, fd, length);
}

int ftruncate64(int fd, off64_t length) {
  using Fn = int (*)(int, off64_t);
  return fdCall<Fn>(kTruncate, "ftruncate64", fd, fd, length);
}

int truncate(const char* path, off_t length) {
  using Fn = int (*)(const char*, off_t);
  return pathCall<Fn>(kTruncate, "truncate", AT_FDCWD, path, path, length);
}

int truncate64(const char* path, off64_t length) {
  using Fn = int (*)(const char*, off64_t);
  return pathCall<Fn>(kTruncate, "truncate64", AT_FDCWD, path, path, length);
}

// Looks at a name: counted as "stat", so that a fault, a kill or a swap can
// be aimed between a check and the call it guards.
int stat(const char* path, struct stat* st) {
  using Fn = int (*)(const char*, struct stat*);
  return pathCall<Fn>(kStat, "stat", AT_FDCWD, path, path, st);
}

int stat64(const char* path, struct stat64* st) {
  using Fn = int (*)(const char*, struct stat64*);
  return pathCall<Fn>(kStat, "stat64", AT_FDCWD, path, path, st);
}

int lstat(const char* path, struct stat* st) {
  using Fn = int (*)(const char*, struct stat*);
  return pathCall<Fn>(kStat, "lstat", AT_FDCWD, path, path, st);
}

int lstat64(const char* path, struct stat64* st) {
  using Fn = int (*)(const char*, struct stat64*);
  return pathCall<Fn>(kStat, "lstat64", AT_FDCWD, path, path, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  using Fn = int (*)(int, const char*, struct stat*, int);
  return pathCall<Fn>(kStat, "fstatat", dirfd, path, dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  using Fn = int (*)(int, const char*, struct stat64*, int);
  return pathCall<Fn>(kStat, "fstatat64", dirfd, path, dirfd, path, st, flags);
}

int fchmod(int fd, mode_t mode) {
  using Fn = int (*)(int, mode_t);
  return fdCall<Fn>(kChmod, "fchmod", fd, fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  using Fn = int (*)(int, uid_t, gid_t);
  return fdCall<Fn>(kChown, "fchown", fd, fd, owner, group);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  using Fn = int (*)(int, const char*, const void*, size_t, int);
  return fdCall<Fn>(kXattr, "fsetxattr", fd, fd, name, value, size, flags);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* argument = va_arg(ap, void*);
  va_end(ap);
  return countedIoctl("ioctl", fd, request, argument);
}

// The name a 32-bit program built with 64-bit time calls.
int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* argument = va_arg(ap, void*);
  va_end(ap);
  return countedIoctl("__ioctl_time64", fd, request, argument);
}

int flock(int fd, int operation) {
  using Fn = int (*)(int, int);
  return fdCall<Fn>(kLock, "flock", fd, fd, operation);
}

}  // extern "C"
