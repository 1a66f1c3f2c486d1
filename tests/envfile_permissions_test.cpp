// The environment file through the program, as an unprivileged user where
// file modes refuse what they say: a file that may not be written or read is
// reported and left whole; a run that finds the file locked ends quietly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "tests/support/blackbox.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

const std::string& kBanner = kRedirectedBanner;
const std::string kFile = "1995-03-04\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n";

class EnvfileRun : public ::testing::Test, protected RunFiles {
 protected:
  RunResult run(bool asNobody) {
    RunOptions options;
    options.env = withComspec(interpreter);
    // The reports are compared as the program's own bytes (Shift-JIS).
    options.env.push_back("LC_ALL=C");
    options.fakeTime = "1995-03-05 08:00:00";
    options.args = {env.string()};
    options.asNobody = asNobody;
    return runProgram(options);
  }
  // The files of the directory: no temporary file may be left behind.
  std::set<std::string> names() {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      found.insert(entry.path().filename());
    }
    return found;
  }
  void ownByNobody(mode_t mode) {
    ASSERT_EQ(::chown(env.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(env.c_str(), mode), 0);
  }
};

TEST_F(EnvfileRun, AReadOnlyFileIsReadAndReportedAtTheRewrite) {
  writeFile(env, kFile);
  ownByNobody(0444);
  const RunResult r = run(true);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(calls(), "-c|A:\\DOS\\CHKDSK.EXE\n");
  EXPECT_NE(r.out.find(sjis("パス名が不適切です(ERR=75)")), std::string::npos) << r.out;
  EXPECT_EQ(readFile(env), kFile);
  EXPECT_EQ(names(), (std::set<std::string>{"daily.env", "calls.log", "record-interpreter.sh"}));
}

TEST_F(EnvfileRun, AnUnreadableFileIsNeverReplaced) {
  writeFile(env, kFile);
  ownByNobody(0200);
  const RunResult r = run(true);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(calls(), "");
  EXPECT_NE(r.out.find(sjis("パス名が不適切です(ERR=75)")), std::string::npos) << r.out;
  EXPECT_EQ(readFile(env), kFile);
  EXPECT_EQ(names(), (std::set<std::string>{"daily.env", "record-interpreter.sh"}));
}

TEST_F(EnvfileRun, AFileOfAnotherOwnerIsRewrittenInPlaceAndKeepsItsOwner) {
  writeFile(env, kFile);
  ASSERT_EQ(::chmod(env.c_str(), 0666), 0);  // owned by root, writable by all
  struct stat before {};
  ::stat(env.c_str(), &before);
  const RunResult r = run(true);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(readFile(env), "1995-03-05\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n");
  struct stat after {};
  ::stat(env.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
}

TEST_F(EnvfileRun, AnOwnerUnmappedInAUserNamespaceIsKeptByWritingInPlace) {
  // Inside a user namespace that maps only root, a file of uid 1000 shows as
  // the overflow id and fchown to it fails with EINVAL: the run writes in
  // place, records the day, and the file keeps its real owner. The run may
  // write it through its group 1000, which it keeps as a supplementary group;
  // an owner and a group the namespace does not map count as root's.
  if (runCommand({"unshare", "-U", "-r", "true"}, {}).exitStatus != 0) {
    GTEST_SKIP() << "no user namespaces here (unshare -U -r true failed)";
  }
  writeFile(env, kFile);
  ASSERT_EQ(::chown(env.c_str(), 1000, 1000), 0);
  ASSERT_EQ(::chmod(env.c_str(), 0660), 0);
  struct stat before {};
  ASSERT_EQ(::stat(env.c_str(), &before), 0);
  RunOptions options;
  options.env = withComspec(interpreter);
  options.env.push_back("LC_ALL=C");  // the announcement's own bytes
  options.fakeTime = "1995-03-05 08:00:00";
  const RunResult r = runCommand(
      {"setpriv", "--groups=1000", "unshare", "-U", "-r", programPath(), env.string()}, options);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kBanner + sjis("A:\\DOS\\CHKDSK.EXEを起動します。") + "\r\n");
  EXPECT_EQ(calls(), "-c|A:\\DOS\\CHKDSK.EXE\n");
  EXPECT_EQ(readFile(env), "1995-03-05\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n");
  struct stat after {};
  ASSERT_EQ(::stat(env.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "replaced, not written in place";
  EXPECT_EQ(after.st_uid, 1000u);
  EXPECT_EQ(after.st_gid, 1000u);
  EXPECT_EQ(names(), (std::set<std::string>{"daily.env", "calls.log", "record-interpreter.sh"}));
}

TEST_F(EnvfileRun, ALockedFileEndsTheRunQuietly) {
  writeFile(env, kFile);
  {
    // Another run holds the file: this one does none of the day's work.
    const int fd = ::open(env.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const RunResult r = run(false);
    ::close(fd);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(readFile(env), kFile);
  }
  const RunResult r = run(false);
  EXPECT_EQ(calls(), "-c|A:\\DOS\\CHKDSK.EXE\n");
  EXPECT_EQ(readFile(env), "1995-03-05\r\n07\r\n*,A:\\DOS\\CHKDSK.EXE\r\n");
}

}  // namespace
}  // namespace oblimaru::test
