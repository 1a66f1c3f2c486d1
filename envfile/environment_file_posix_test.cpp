// The environment file on real files: opening, the lock, the rewrite's
// replacement and its failures, permission cases as an unprivileged user.
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>

#include "envfile/environment_file.h"
#include "envfile/store/file_posix.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "tests/support/blackbox.h"

namespace oblimaru {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Checks how errno values map to error numbers, then drives EnvironmentFile through runs on real
// files. readRun opens and reads a file and closes the reading, a test may then change the disk,
// and RunOfFile::rewrite hands the date, hour text and entries back. Results are judged from
// outside, by bytes, inode, mode, owner and directory listing. The object inside a RunOfFile holds
// the lock between reading and rewrite, so how long that variable lives is part of a test. Many
// cases chown files or drop to uid 65534 in a child, which needs root.
constexpr std::string_view kDate = "1995-03-05";
// Three entries: a bare star, one with two fields before the star, and one whose field holds bytes
// above 0x7F that must come back unchanged.
const Bytes kExample =
    "1995-03-04\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n05,20,*,A:\\DOS\\CHKDSK.EXE\r\n"
    "\x8C\x8E,*,A:\\DOS\\CHKDSK.EXE\r\n";
// Differs from kExample in the ten bytes of the date alone, so comparing with it also shows that
// no other byte moved.
const Bytes kExampleRewritten =
    "1995-03-05\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n05,20,*,A:\\DOS\\CHKDSK.EXE\r\n"
    "\x8C\x8E,*,A:\\DOS\\CHKDSK.EXE\r\n";

// One run's use of the file: open, the three reading steps, closeAll.
struct RunOfFile {
  std::unique_ptr<EnvironmentFile> file;
  bool opened = false;
  // True when open() returned false instead of throwing, which is how a file locked by another run
  // shows itself.
  bool held = false;
  // Stays 0 unless open() itself threw, so a held file has opened false and openError 0.
  int openError = 0;
  Bytes hourText;
  EntryList entries;

  // The rewrite's error number, 0 when it succeeded.
  int rewrite(std::string_view date = kDate) {
    // Only a RunError becomes a number; any other exception escapes and fails the test.
    try {
      file->rewrite(date, hourText, entries);
      return 0;
    } catch (const RunError& error) {
      return error.number();
    }
  }
};

// The returned object still owns its EnvironmentFile, so the lock outlives the reading and a later
// rewrite() works on the same object. Dropping the result releases the file.
RunOfFile readRun(const fs::path& name) {
  RunOfFile run;
  run.file = std::make_unique<EnvironmentFile>(name.string());
  try {
    run.opened = run.file->open();
    run.held = !run.opened;
    if (run.opened) {
      WholeReading whole = readWhole(run.file->reader());
      // readWhole keeps its hour text in a local variable, so it is fetched from the record. The
      // record has none when the data ended before field 2, and the rewrite then gets an empty
      // text.
      run.hourText = run.file->reader().record().hourText.value_or(Bytes());
      run.entries = std::move(whole.entries);
    }
  } catch (const RunError& error) {
    // opened is assigned only after open() returns, so false here means that open() threw. An
    // error raised after a successful open is not mistaken for one of opening.
    if (!run.opened) run.openError = error.number();
  }
  // Ends the reading but not the object's life: the tests rely on the lock staying in force after
  // this call.
  run.file->closeAll();
  return run;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  // The iterator skips only the dot and dot-dot entries, so a hidden temporary file left behind
  // appears in the set and fails the comparison.
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// A replacement file is created while the old one still exists, so the two cannot share an inode
// number. Equal numbers before and after therefore mean the file was written in place.
ino_t inodeOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_ino;
}

TEST(FileErrors, EachErrnoHasItsNumber) {
  struct Row {
    int error;
    // The same errno may give different numbers on the two sides: EROFS is kErrFileNotFound for
    // the reader but kErrWriteProtected for the rewrite.
    int reader, rewrite;
  } rows[] = {
      {ENOENT, kErrPathNotFound, kErrPathNotFound},
      {ENOTDIR, kErrPathNotFound, kErrPathNotFound},
      {EACCES, kErrPathAccess, kErrPathAccess},
      {EPERM, kErrPathAccess, kErrPathAccess},
      {EISDIR, kErrPathAccess, kErrPathAccess},
      {EROFS, kErrFileNotFound, kErrWriteProtected},
      {ENOSPC, kErrFileNotFound, kErrDiskFull},
      {EDQUOT, kErrFileNotFound, kErrDiskFull},
      {EMFILE, kErrFileNotFound, kErrTooManyFiles},
      {ENFILE, kErrFileNotFound, kErrTooManyFiles},
      {EIO, kErrIoDevice, kErrDeviceFault},
      {ENXIO, kErrDiskNotReady, kErrDiskNotReady},
      {ENODEV, kErrDiskNotReady, kErrDiskNotReady},
      {ENAMETOOLONG, kErrBadFileName, kErrBadFileName},
      {ELOOP, kErrFileNotFound, kErrPathAccess},
      {EBUSY, kErrFileNotFound, kErrPathAccess},
      {EFBIG, kErrFileNotFound, kErrPathAccess},  // any other
  };
  for (const auto& row : rows) {
    EXPECT_EQ(readerErrorForErrno(row.error), row.reader) << row.error;
    EXPECT_EQ(rewriteErrorForErrno(row.error), row.rewrite) << row.error;
  }
}

TEST(EnvironmentFile, RewritesTheWorkedExampleByRename) {
  TempDir dir;
  const auto name = dir / "daily.env";
  writeFile(name, kExample);
  ::chmod(name.c_str(), 0640);
  // Gives the file an owner and group other than root's, so a new file that merely kept its
  // creator's ids would fail the checks below.
  ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
  const ino_t before = inodeOf(name);

  RunOfFile run = readRun(name);
  ASSERT_TRUE(run.opened);
  EXPECT_EQ(run.entries.size(), 3u);
  EXPECT_EQ(run.rewrite(), 0);
  EXPECT_EQ(readFile(name), kExampleRewritten);
  EXPECT_NE(inodeOf(name), before);  // a new file renamed into place
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"daily.env"});
  struct stat st {};
  ::stat(name.c_str(), &st);
  // The mask 07777 removes the file type and keeps the setuid, setgid and sticky bits along with
  // the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

TEST(EnvironmentFile, CopiesTheRestBeyondTheFirstBlock) {
  TempDir dir;
  const auto name = dir / "daily.env";
  Bytes file = "1995-03-04\r\n07\r\n";
  for (int i = 0; i < 20; ++i) file += "*,c\r\n";
  // More than 200000 bytes, so the copy spans several 64 KiB blocks. The Ctrl-Z ends the data for
  // the reader, yet the bytes after it belong to the file and must survive.
  const Bytes rest = "*,later\r\n" + Bytes(200000, 'r') + "\x1A tail";
  writeFile(name, file + rest);
  RunOfFile run = readRun(name);
  EXPECT_EQ(run.rewrite(), 0);
  // substr(10) cuts off the old ten-character date, so the expected file is the new date followed
  // by every other original byte.
  EXPECT_EQ(readFile(name), "1995-03-05" + file.substr(10) + rest);
}

TEST(EnvironmentFile, CreatesOnlyAnAbsentFile) {
  TempDir dir;
  const auto name = dir / "new.env";
  // Opening fails, but the object stays usable: the rewrite gets an empty hour text and no
  // entries, and so writes the date line and one empty line.
  RunOfFile run = readRun(name);
  EXPECT_EQ(run.openError, kErrFileNotFound);
  EXPECT_EQ(run.rewrite(), 0);
  EXPECT_EQ(readFile(name), "1995-03-05\r\n\r\n");
  struct stat st {};
  ::stat(name.c_str(), &st);
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the new file must have mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"new.env"});
}

TEST(EnvironmentFile, RefusesWhatItMustNotReplace) {
  TempDir dir;
  fs::create_directory(dir / "subdir");
  writeFile(dir / "plain", "x");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so an open
  // that waited would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // The link's target does not exist. A rewrite that followed the link to create it would add the
  // name nowhere to the listing checked at the end.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // Linux file systems commonly limit one name to 255 bytes, so 300 is over the limit whatever the
  // directory.
  const std::string longName(300, 'n');
  struct Case {
    std::string name;
    // Opening and rewriting are judged separately, because the rewrite is also tried after a
    // failed open and must refuse by itself. The dangling link shows the difference: 53 when read,
    // 75 when rewritten.
    int openError, rewriteError;
    const char* why;
  } cases[] = {
      {(dir / "missing" / "env").string(), 76, 76, "a missing directory"},
      {(dir / "plain" / "env").string(), 76, 76, "a file used as a directory"},
      {(dir / "absent" / "").string(), 76, 76, "a directory name that is absent"},
      {(dir / "subdir").string(), 75, 75, "a directory"},
      {(dir / "fifo").string(), 75, 75, "a FIFO: never waited for"},
      {"/dev/null", 68, 68, "a device node"},
      {(dir / "dangling").string(), 53, 75, "a dangling link is not followed to create"},
      {(dir / longName).string(), 64, 64, "a name too long"},
      {(dir / "a*b").string(), 64, 64, "a wildcard"},
      {(dir / "a\x01").string(), 64, 64, "a control character"},
      {"COM1:", 68, 68, "a device name"},
      {"lpt2:daily", 68, 68, "a device name in small letters"},
  };
  for (const auto& c : cases) {
    RunOfFile run = readRun(c.name);
    EXPECT_FALSE(run.opened) << c.why;
    EXPECT_EQ(run.openError, c.openError) << c.why;
    EXPECT_EQ(run.rewrite(), c.rewriteError) << c.why;
  }
  // No refused case may leave a trace: no target for the link, no temporary file and no backup.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"subdir", "plain", "fifo", "dangling"}));
  EXPECT_TRUE(fs::is_empty(dir / "subdir"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_EQ(readFile(dir / "plain"), "x");
}

TEST(EnvironmentFile, FollowsALinkAndKeepsIt) {
  TempDir dir;
  fs::create_directory(dir / "dotfiles");
  const auto target = dir / "dotfiles" / "daily.env";
  writeFile(target, kExample);
  fs::create_symlink(target, dir / "daily.env");
  RunOfFile run = readRun(dir / "daily.env");
  ASSERT_TRUE(run.opened);
  EXPECT_EQ(run.rewrite(), 0);
  // A rename onto the link's own name would have turned it into a regular file and left the target
  // with the old text.
  EXPECT_TRUE(fs::is_symlink(dir / "daily.env"));
  EXPECT_EQ(readFile(target), kExampleRewritten);
  EXPECT_EQ(namesIn(dir / "dotfiles"), std::set<std::string>{"daily.env"});
}

TEST(EnvironmentFile, RewritesInPlaceAFileWithOtherLinks) {
  TempDir dir;
  const auto name = dir / "daily.env";
  // After the third entry the reader finds 5000 blanks and then the end of the data, so the kept
  // rest starts at the very end and the blanks are dropped. The file written in place must
  // therefore also be cut shorter.
  writeFile(name, kExample + Bytes(5000, ' '));  // longer than the new content
  fs::create_hard_link(name, dir / "other");
  const ino_t before = inodeOf(name);
  RunOfFile run = readRun(name);
  EXPECT_EQ(run.rewrite(), 0);
  EXPECT_EQ(inodeOf(name), before);
  // Read through the second name: a rename would have left this name on the old content.
  EXPECT_EQ(readFile(dir / "other"), kExampleRewritten);
  // The blanks the rewrite drops: the old file is kept once.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"daily.env", "daily.env.bak", "other"}));
}

TEST(EnvironmentFile, KeepsALongField1AsBackup) {
  TempDir dir;
  const auto name = dir / "daily.env";
  // LF-only line ends ran every line into field 1.
  const Bytes old = "1995-03-04\n07\n*,A:\\DOS\\CHKDSK.EXE\n";
  writeFile(name, old);
  // The backup name is already taken, and the rewrite must replace what is there instead of
  // keeping it or failing.
  writeFile(dir / "daily.env.bak", "an older backup");
  ::chmod(name.c_str(), 0600);
  RunOfFile run = readRun(name);
  EXPECT_EQ(run.rewrite(), 0);
  EXPECT_EQ(readFile(dir / "daily.env.bak"), old);
  struct stat st {};
  ::stat((dir / "daily.env.bak").c_str(), &st);
  // The backup holds the same text as the file, so it must not be open to more users than the
  // file's 0600 allowed.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Field 1 was "1995-03-0407*": the date replaces it, field 2 stays.
  EXPECT_EQ(readFile(name), "1995-03-05\r\nA:\\DOS\\CHKDSK.EXE\r\n");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"daily.env", "daily.env.bak"}));
}

// A rewrite's temporary file has one fixed name: what a killed run left
// there is replaced by the next rewrite, without reading the directory.
// Names of the old random form, and another file's, are left alone.
TEST(EnvironmentFile, ReplacesItsFixedTemporaryFileAndLeavesOtherNamesAlone) {
  TempDir dir;
  const auto name = dir / "daily.env";
  writeFile(name, kExample);
  writeFile(dir / ".daily.env.oblimaru-new", "left by a killed run");
  writeFile(dir / ".daily.env.oblimaru-AbC123", "killed long ago, before the names were fixed");
  writeFile(dir / ".other.env.oblimaru-new", "another file's");
  // Access and modification times one hour back: even a file that looks long abandoned must
  // survive if its name is not the fixed one.
  const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ::utimensat(AT_FDCWD, (dir / ".daily.env.oblimaru-AbC123").c_str(), old, 0);
  RunOfFile run = readRun(name);
  EXPECT_EQ(run.rewrite(), 0);
  EXPECT_EQ(readFile(name), kExampleRewritten);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"daily.env", ".daily.env.oblimaru-AbC123",
                                                        ".other.env.oblimaru-new"}));
}

TEST(EnvironmentFile, RereadsAFileThatChangedMeanwhile) {
  TempDir dir;
  const auto name = dir / "daily.env";
  const Bytes edited = "1995-03-04\r\n08\r\n*,NEW.EXE\r\n";
  struct Case {
    // Runs between the reading and the rewrite. The run still holds hour 07 and three entries, so
    // an expected text with 08 and NEW.EXE can only come from reading the file again.
    std::function<void()> change;
    Bytes expected;
    const char* why;
  } cases[] = {
      {[&] { writeFile(name, edited); }, "1995-03-05\r\n08\r\n*,NEW.EXE\r\n", "edited in place"},
      {[&] {
         writeFile(dir / "tmp", edited);
         // The name now leads to a new inode while the run still holds the old one, so the change
         // can be noticed only by looking the name up again.
         fs::rename(dir / "tmp", name);
       },
       "1995-03-05\r\n08\r\n*,NEW.EXE\r\n", "replaced by an editor's rename"},
      {[&] { fs::remove(name); }, "1995-03-05\r\n\r\n", "removed: created anew, as absent"},
  };
  for (const auto& c : cases) {
    // Also creates the file again after a case that removed it. The previous run was destroyed at
    // the end of its loop pass, so its lock is gone.
    writeFile(name, kExample);
    RunOfFile run = readRun(name);
    c.change();
    EXPECT_EQ(run.rewrite(), 0) << c.why;
    EXPECT_EQ(readFile(name), c.expected) << c.why;
  }
  // Absent when read, there at the rewrite: read, not replaced by a new file.
  fs::remove(name);
  RunOfFile late = readRun(name);
  writeFile(name, edited);
  EXPECT_EQ(late.rewrite(), 0);
  EXPECT_EQ(readFile(name), "1995-03-05\r\n08\r\n*,NEW.EXE\r\n");
}

TEST(EnvironmentFileLock, ASecondRunEndsQuietly) {
  TempDir dir;
  const auto name = dir / "daily.env";
  writeFile(name, kExample);
  writeFile(dir / "other.env", kExample);
  RunOfFile first = readRun(name);
  ASSERT_TRUE(first.opened);
  // Both runs are in one process, so the lock must work between two separate opens. A traditional
  // fcntl record lock belongs to the process and would not refuse the second.
  RunOfFile second = readRun(name);
  EXPECT_TRUE(second.held);
  EXPECT_EQ(second.openError, 0);
  // Runs on another file in the same directory are not blocked.
  EXPECT_TRUE(readRun(dir / "other.env").opened);

  EXPECT_EQ(first.rewrite(), 0);
  // The lock is held until after the rewrite, then the new file is free.
  RunOfFile third = readRun(name);
  // first is still in scope, so it is the finished rewrite, not the destruction of the object,
  // that lets this run in.
  EXPECT_TRUE(third.opened);
  EXPECT_EQ(third.file->reader().record().lastRunText, "1995-03-05");
}

TEST(EnvironmentFileLock, TheLockIsHeldThroughAClosedReadingAndNeverInherited) {
  TempDir dir;
  const auto name = dir / "daily.env";
  writeFile(name, kExample);
  RunOfFile run = readRun(name);  // closeAll has been called
  ASSERT_TRUE(run.opened);
  EXPECT_TRUE(readRun(name).held);
  int descriptors = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // Each entry is a link to the path of an open file. An entry that cannot be read gives an
    // empty path, which never equals name and is skipped.
    if (fs::read_symlink(entry.path(), ec) != name) continue;
    ++descriptors;
    const int fd = std::stoi(entry.path().filename());
    // Without close-on-exec, a program started during the run would inherit the descriptor and
    // keep the file open after the run has ended.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  // closeAll may leave exactly one descriptor open on the file, the one that carries the lock.
  EXPECT_EQ(descriptors, 1);
  run.file.reset();
  EXPECT_TRUE(readRun(name).opened);
}

// Runs `body` in a child process as uid and gid 65534 with no groups, where
// file modes refuse what they say; returns what body returned.
int asNobody(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: once setuid has given up root, the groups and the gid can no longer be
    // changed. Status 99 reports that the switch failed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(99);
    // _exit skips the exit handlers and stream buffers copied from the test process, which would
    // otherwise run or be flushed twice.
    _exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What one run does as nobody: 100 + the open's error, or the rewrite's
// error (0 when it succeeded).
int runAsNobody(const fs::path& name) {
  return asNobody([&] {
    RunOfFile run = readRun(name);
    if (run.openError != 0) {
      const int rewriteError = run.rewrite();
      // After a failed open the rewrite is expected to fail too, and its number is returned. 98
      // marks a rewrite that succeeded although the file could not be opened.
      return rewriteError == 0 ? 98 : rewriteError;
    }
    return run.rewrite();
  });
}

// What the rewrite keeps of a file: every case on the rename path (a new
// inode), except where it says in place.
std::string accessListOf(const fs::path& file) {
  acl_t acl = acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "none";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string result = text;
  acl_free(text);
  acl_free(acl);
  return result;
}

bool shell(const std::string& command) {
  // True only for exit status 0. A missing tool and an unsupported file system both give false,
  // and callers use that to skip a test.
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

std::string attributeOf(const fs::path& file, const char* name) {
  char value[64] = {};
  const ssize_t n = ::getxattr(file.c_str(), name, value, sizeof value - 1);
  // Any failure reads as absent, including a value longer than the 63 bytes offered.
  return n < 0 ? "absent" : std::string(value, static_cast<std::size_t>(n));
}

// An int, as the kernel reads and writes the flags.
int flagsOf(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  // Stays 0 where the file system does not support the request, so a test for a set flag then
  // fails.
  int flags = 0;
  ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags);
  return flags;
}

struct StatOf {
  explicit StatOf(const fs::path& file) { EXPECT_EQ(::stat(file.c_str(), &st), 0) << file; }
  struct stat st {};
};

// Field 1 holds more than the date, and the rewrite would lose those words; this is what makes it
// keep a backup.
const Bytes kByHand = "1995-03-04 by hand\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n";

TEST(RewriteKeeps, TheAccessListAttributesAndFlags) {
  TempDir dir;
  const auto name = dir / "daily.env";
  writeFile(name, kByHand);  // with a backup
  ::chmod(name.c_str(), 0600);
  if (!shell("setfacl -m u:nobody:r " + name.string())) {
    GTEST_SKIP() << "the file system reports no access lists here";
  }
  ASSERT_TRUE(shell("setfattr -n user.note -v kept " + name.string()));
  // Setting a security attribute needs more privilege than a user attribute, so the outcome is
  // remembered and the later check is made only if it was set.
  const bool securitySet = shell("setfattr -n security.oblimaru -v stale " + name.string());
  ASSERT_TRUE(shell("chattr +d " + name.string()));
  const std::string acl = accessListOf(name);
  const mode_t mode = StatOf(name).st.st_mode & 07777;  // the group bits are the mask
  const ino_t before = inodeOf(name);
  RunOfFile run = readRun(name);
  EXPECT_EQ(run.rewrite(), 0);
  EXPECT_NE(inodeOf(name), before) << "not by rename";
  for (const fs::path& file : {name, dir / "daily.env.bak"}) {
    EXPECT_EQ(accessListOf(file), acl) << file;
    EXPECT_EQ(attributeOf(file, "user.note"), "kept") << file;
    if (securitySet) {
      // User attributes are carried over, but one in the security namespace must not be copied to
      // the new file or to the backup.
      EXPECT_EQ(attributeOf(file, "security.oblimaru"), "absent") << file;
    }
    EXPECT_EQ(StatOf(file).st.st_mode & 07777, mode) << file;
  }
  EXPECT_TRUE(flagsOf(name) & FS_NODUMP_FL);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"daily.env", "daily.env.bak"}));
}

TEST(RewriteKeeps, NoDefaultAccessListOfTheDirectory) {
  TempDir dir;
  const auto name = dir / "daily.env";
  if (!shell("setfacl -d -m u:nobody:rwx " + dir.path().string())) {
    GTEST_SKIP() << "the file system reports no access lists here";
  }
  writeFile(name, kExample);
  // The file was created under the directory's default list and inherited its entry for nobody. A
  // replacement created in the same directory inherits it again, so the rewrite has to remove it
  // or the revoked access returns.
  ASSERT_TRUE(shell("setfacl -b " + name.string()));  // the revocation
  ::chmod(name.c_str(), 0600);
  RunOfFile run = readRun(name);
  EXPECT_EQ(run.rewrite(), 0);
  // acl_extended_file gives 0 when there is nothing beyond the ordinary mode bits, 1 when there
  // are further entries and -1 on error.
  EXPECT_EQ(acl_extended_file(name.c_str()), 0) << accessListOf(name);
  EXPECT_EQ(StatOf(name).st.st_mode & 07777, 0600u);
}

TEST(RewriteKeeps, TheGroupInASetgidDirectoryAndTheSetgidBit) {
  TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), 0, 65534), 0);
  ::chmod(dir.path().c_str(), 02777);
  const auto name = dir / "daily.env";
  writeFile(name, kByHand);
  // In a setgid directory a new file takes the directory's group, here 65534. Group 0 makes the
  // file differ, so the replacement and the backup must both be given their group explicitly.
  ASSERT_EQ(::chown(name.c_str(), 0, 0), 0);
  ::chmod(name.c_str(), 02640);
  RunOfFile run = readRun(name);
  EXPECT_EQ(run.rewrite(), 0);
  for (const fs::path& file : {name, dir / "daily.env.bak"}) {
    EXPECT_EQ(StatOf(file).st.st_gid, 0u) << file;
    EXPECT_EQ(StatOf(file).st.st_mode & 07777, 02640u) << file;
  }
}

TEST(RewriteKeeps, ChangesMadeWhileTheCommandsRan) {
  struct Case {
    // Each change touches the file's metadata or links but not its text, so the content is the
    // same in all cases. What must be kept is the state found at the rewrite, not the one seen
    // when reading.
    const char* what;
    std::function<void(const fs::path&)> change;
    mode_t mode;
    gid_t group;
    bool inPlace;
  } cases[] = {
      {"chmod 600", [](const fs::path& f) { ::chmod(f.c_str(), 0600); }, 0600, 0, false},
      {"chgrp", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 0, 65534), 0); }, 0644, 65534,
       false},
      {"a new hard link", [](const fs::path& f) { fs::create_hard_link(f, f.string() + ".link"); },
       0644, 0, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto name = dir / "daily.env";
    writeFile(name, kExample);
    ::chmod(name.c_str(), 0644);
    const ino_t before = inodeOf(name);
    RunOfFile run = readRun(name);
    c.change(name);
    EXPECT_EQ(run.rewrite(), 0) << c.what;
    EXPECT_EQ(readFile(name), kExampleRewritten) << c.what;
    EXPECT_EQ(StatOf(name).st.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(StatOf(name).st.st_gid, c.group) << c.what;
    // True on both sides only for the new hard link: replacing the file by rename would separate
    // it from that link.
    EXPECT_EQ(inodeOf(name) == before, c.inPlace) << c.what;
  }
}

TEST(RewriteKeeps, AFileInAnAppendOnlyDirectoryIsWrittenInPlace) {
  TempDir dir;
  const auto name = dir / "daily.env";
  writeFile(name, kExample);
  // In an append-only directory names can be added but not renamed or removed, so a temporary file
  // could be neither moved into place nor deleted.
  if (!shell("chattr +a " + dir.path().string())) {
    GTEST_SKIP() << "the file system reports no append-only flag here";
  }
  // Declared after dir and so destroyed before it: the flag must be gone before the directory's
  // contents can be deleted.
  struct Undo {
    fs::path at;
    ~Undo() { shell("chattr -a " + at.string()); }
  } undo{dir.path()};
  const ino_t before = inodeOf(name);
  RunOfFile run = readRun(name);
  EXPECT_EQ(run.rewrite(), 0);
  EXPECT_EQ(readFile(name), kExampleRewritten);
  EXPECT_EQ(inodeOf(name), before);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"daily.env"});
}

// A backup the process cannot give the file's owner is readable by the
// owner alone; the file itself goes in place.
TEST(RewriteKeeps, ABackupThatCannotTakeTheOwnerIsTheOwnersAlone) {
  TempDir dir;
  const auto name = dir / "daily.env";
  writeFile(name, kByHand);
  ASSERT_EQ(::chown(name.c_str(), 0, 0), 0);
  ::chmod(name.c_str(), 0666);
  EXPECT_EQ(runAsNobody(name), 0);
  const StatOf backup(dir / "daily.env.bak");
  // Neither group nor others may have any access, although the file itself was 0666.
  EXPECT_EQ(backup.st.st_mode & 077, 0u);
  EXPECT_EQ(readFile(dir / "daily.env.bak"), kByHand);
  EXPECT_EQ(StatOf(name).st.st_uid, 0u);
}

TEST(RewriteKeeps, TheBackupsFixedTemporaryFileIsReplaced) {
  TempDir dir;
  const auto name = dir / "daily.env";
  writeFile(name, kByHand);
  // The backup is written through a temporary file of its own, with a name distinct from the one
  // used for the file, and leftovers there must not stop it.
  writeFile(dir / ".daily.env.bak.oblimaru-new", "killed while it wrote the backup");
  RunOfFile run = readRun(name);
  EXPECT_EQ(run.rewrite(), 0);
  EXPECT_EQ(readFile(dir / "daily.env.bak"), kByHand);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"daily.env", "daily.env.bak"}));
}

// A directory its owner may search and write but not list: the rewrite
// still replaces the file, working in it through a descriptor of its path.
TEST(EnvironmentFilePermissions, ADirectoryThatCannotBeListedIsWrittenIn) {
  TempDir dir;
  const auto box = dir / "box";
  fs::create_directory(box);
  const auto name = box / "daily.env";
  writeFile(name, kExample);
  ASSERT_EQ(::chown(box.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
  // Write and search permission are enough to create and rename names that are already known; only
  // listing needs read permission.
  ASSERT_EQ(::chmod(box.c_str(), 0300), 0);
  const ino_t before = inodeOf(name);
  EXPECT_EQ(runAsNobody(name), 0);
  ASSERT_EQ(::chmod(box.c_str(), 0700), 0);
  EXPECT_EQ(readFile(name), kExampleRewritten);
  EXPECT_NE(inodeOf(name), before) << "not replaced by a rename";
  EXPECT_EQ(namesIn(box), std::set<std::string>{"daily.env"});
}

TEST(EnvironmentFilePermissions, UnreadableFileIsNeverReplaced) {
  TempDir dir;
  const auto name = dir / "daily.env";
  writeFile(name, kExample);
  ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
  ::chmod(name.c_str(), 0200);  // its owner may write it, not read it
  EXPECT_EQ(asNobody([&] { return readRun(name).openError; }), kErrPathAccess);
  // A rewrite that took an unreadable file for an absent one could put a fresh file in its place;
  // runAsNobody would then return 98.
  EXPECT_EQ(runAsNobody(name), 75);
  EXPECT_EQ(readFile(name), kExample);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"daily.env"});
}

// Nothing is created for a file that may not be written: no temporary file,
// and no NAME.bak for one written by hand either.
TEST(EnvironmentFilePermissions, ReadOnlyFileFailsBeforeAnythingIsCreated) {
  for (const Bytes& content : {kExample, kByHand}) {
    TempDir dir;
    const auto name = dir / "daily.env";
    writeFile(name, content);
    // Owned by the user and in a directory open to them: only the file's mode
    // refuses the rewrite.
    ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    ::chmod(name.c_str(), 0444);
    EXPECT_EQ(runAsNobody(name), 75);
    EXPECT_EQ(readFile(name), content);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"daily.env"});
  }
}

TEST(EnvironmentFilePermissions, AbsentFileInADirectoryThatRefusesIt) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0555);
  // The directory can be searched, so the file is simply absent, and the refusal comes when the
  // rewrite tries to create it: 75, not 76.
  EXPECT_EQ(runAsNobody(dir / "daily.env"), 75);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(EnvironmentFilePermissions, InPlaceWhereARenameCannotKeepTheFile) {
  struct Case {
    mode_t dirMode;
    // Used as uid and gid alike. With owner 0 the directory accepts new files, but an unprivileged
    // process cannot give a replacement back to root, so only writing in place keeps the owner.
    uid_t owner;
    const char* why;
  } cases[] = {
      {0555, 65534, "a directory that refuses new files, the file writable"},
      {0777, 0, "an owner the process cannot give back"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto name = dir / "daily.env";
    writeFile(name, kExample);
    ::chmod(name.c_str(), 0666);
    ASSERT_EQ(::chown(name.c_str(), c.owner, c.owner), 0);
    ::chmod(dir.path().c_str(), c.dirMode);
    const ino_t before = inodeOf(name);
    EXPECT_EQ(runAsNobody(name), 0) << c.why;
    EXPECT_EQ(readFile(name), kExampleRewritten) << c.why;
    EXPECT_EQ(inodeOf(name), before) << c.why;
    struct stat st {};
    ::stat(name.c_str(), &st);
    EXPECT_EQ(st.st_uid, c.owner) << c.why;
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"daily.env"}) << c.why;
    ::chmod(dir.path().c_str(), 0777);
  }
}

// A small file system that fills up: the rewrite fails with 61, the old file
// whole, no temporary file left.
TEST(EnvironmentFileFullDisk, FailsWith61AndKeepsTheOldFile) {
  TempDir dir;
  const auto mountPoint = dir / "small";
  fs::create_directory(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "): needs root with CAP_SYS_ADMIN";
  }
  // Destroyed before dir, so the mount is gone when the directory is cleaned up. MNT_DETACH
  // detaches it even if a descriptor is still open there.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  const auto name = mountPoint / "daily.env";
  // The loop adds 21-byte lines to these 16 bytes: 16 + 1904 * 21 = 40000. One such file fits in
  // 64 KiB, but a second complete copy beside it does not.
  Bytes old = "1995-03-04\r\n07\r\n";
  while (old.size() < 40000) old += "*,A:\\DOS\\CHKDSK.EXE\r\n";
  writeFile(name, old);
  RunOfFile run = readRun(name);
  EXPECT_EQ(run.rewrite(), 61);
  EXPECT_EQ(readFile(name), old);
  // The half-written temporary file must be removed on failure, or it would go on filling the
  // disk.
  EXPECT_EQ(namesIn(mountPoint), std::set<std::string>{"daily.env"});
}

}  // namespace
}  // namespace oblimaru
