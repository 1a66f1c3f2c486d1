// As root, the run and oblimaru-edit refuse a file that anyone but root may
// change: whoever may write it, or a directory on its way, may write the
// commands root would run. Each case first shows that another user (uid and
// gid 65533, through setpriv) really may, or may not, change the directory.
// Needs root (CI runs as root); skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

const std::string kYesterday = "1995-03-04\r\n07\r\n*,echo day\r\n";
const std::string kRecorded = "1995-03-05\r\n07\r\n*,echo day\r\n";
const std::string kReport = "\r\n" + sjis("パス名が不適切です(ERR=75)") + "\r\nline=";

int shell(const std::string& command) {
  return runCommand({"/bin/sh", "-c", command}, {}).exitStatus;
}

// Whether uid 65533 with group `gid` (and no other group) may replace a file
// of root's in `dir` with one of its own, as it would replace the commands.
bool otherUserMayReplace(const fs::path& dir, const std::string& gid = "65533") {
  const fs::path victim = dir / ".victim";
  writeFile(victim, "root's\n");
  const RunResult r =
      runCommand({"setpriv", "--reuid=65533", "--regid=" + gid, "--clear-groups", "/bin/sh", "-c",
                  "echo other > \"$0/.probe\" && mv -f \"$0/.probe\" \"$0/.victim\"", dir.string()},
                 {});
  const bool replaced = r.exitStatus == 0 && readFile(victim) == "other\n";
  std::error_code ec;
  fs::remove(victim, ec);
  fs::remove(dir / ".probe", ec);
  return replaced;
}

class RootRefusal : public ::testing::Test, protected RunFiles {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a run as root; other users through setpriv";
    fs::create_directory(day);
    fs::permissions(day, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    writeFile(file, kYesterday);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    writeScript(dir / "editor.sh", "echo \"$1\" >> '" + (dir / "editor.log").string() + "'\n");
  }

  RunResult runDay(const std::string& mode, const std::vector<std::string>& prefix = {}) {
    RunOptions o;
    o.env = withComspec(interpreter);
    o.env.push_back("LC_ALL=C");  // the report's own bytes
    o.fakeTime = "1995-03-05 08:00:00";
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {programPath(), file.string(), mode});
    return runCommand(argv, o);
  }

  RunResult edit(const std::string& language = "C.UTF-8") {
    RunOptions o;
    o.env = {"VISUAL=" + (dir / "editor.sh").string(), "EDITOR=" + (dir / "editor.sh").string(),
             "LC_ALL=", "LC_MESSAGES=", "LANG=" + language};
    return runCommand({OBLIMARU_EDIT_PROGRAM, file.string()}, o);
  }

  fs::path day = dir / "day";
  fs::path file = day / "daily.env";
};

TEST_F(RootRefusal, AFileOthersMayChangeIsNeitherRunNorEdited) {
  const fs::path open = dir / "open";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string reason;  // the component and who else may change it
    std::string fix;     // what oblimaru-edit suggests
    fs::path proof;      // the directory another user may write
    std::string gid = "65533";
  } cases[] = {
      {"a directory others may write", [&] { fs::permissions(day, fs::perms::all); },
       day.string() + " is writable by others", "chmod go-w " + day.string(), day},
      {"a directory of a group with other members",
       [&] {
         ASSERT_EQ(::chown(day.c_str(), 0, 65533), 0);
         fs::permissions(day, fs::perms::group_write, fs::perm_options::add);
       },
       day.string() + " is writable by the group 65533", "chmod go-w " + day.string(), day},
      {"a directory of another user", [&] { ASSERT_EQ(::chown(day.c_str(), 65533, 65533), 0); },
       day.string() + " is owned by the user 65533", "sudo -u 65533 oblimaru-edit " + file.string(),
       day},
      {"a directory whose ACL names another user",
       [&] { ASSERT_EQ(shell("setfacl -m u:65533:rwx '" + day.string() + "'"), 0); },
       day.string() + " is writable by the user 65533 (ACL)", "setfacl -x u:65533 " + day.string(),
       day},
      {"a directory whose ACL names another group",
       [&] { ASSERT_EQ(shell("setfacl -m g:65533:rwx '" + day.string() + "'"), 0); },
       day.string() + " is writable by the group 65533 (ACL)", "setfacl -x g:65533 " + day.string(),
       day},
      {"a link to a file in a directory others may write",
       [&] {
         fs::create_directory(open);
         fs::permissions(open, fs::perms::all);
         fs::rename(file, open / "daily.env");
         fs::create_symlink(open / "daily.env", file);
       },
       open.string() + " is writable by others", "chmod go-w " + open.string(), open},
      // Neither the name's directories nor the file's: a link on the way.
      {"a link through a link in a directory others may write",
       [&] {
         fs::create_directory(open);
         fs::permissions(open, fs::perms::all);
         fs::create_directory(dir / "safe");
         fs::rename(file, dir / "safe" / "daily.env");
         fs::create_symlink(dir / "safe" / "daily.env", open / "link");
         fs::create_symlink(open / "link", file);
       },
       open.string() + " is writable by others", "chmod go-w " + open.string(), open},
      {"a missing file, in a directory others may write: it would be created there",
       [&] {
         fs::remove(file);
         fs::permissions(day, fs::perms::all);
       },
       day.string() + " is writable by others", "chmod go-w " + day.string(), day},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(day, ec);
    fs::remove_all(open, ec);
    fs::remove_all(dir / "safe", ec);
    fs::remove(log, ec);
    SetUp();
    c.prepare();
    ASSERT_TRUE(otherUserMayReplace(c.proof, c.gid)) << "the case shows no other writer";
    const bool existed = fs::exists(file);
    for (const char* mode : {"LJ", "LS"}) {
      SCOPED_TRACE(mode);
      const RunResult r = runDay(mode);
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.out.rfind(kRedirectedBanner + kReport, 0), 0u) << r.out;
      EXPECT_EQ(calls(), "");
      if (existed) {
        EXPECT_EQ(readFile(file), kYesterday);
      } else {
        EXPECT_FALSE(fs::exists(file));
      }
    }
    const RunResult e = edit();
    EXPECT_EQ(e.exitStatus, 3);
    const std::string said = e.out + e.err;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_NE(said.find("fix: " + c.fix), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir / "editor.log")) << "the editor was started";
    const RunResult ja = edit("ja_JP.UTF-8");
    EXPECT_EQ(ja.exitStatus, 3);
    EXPECT_NE((ja.out + ja.err).find("root としては"), std::string::npos) << ja.err;
    EXPECT_NE((ja.out + ja.err).find("直し方: " + c.fix), std::string::npos) << ja.err;
  }
}

TEST_F(RootRefusal, WhatNoOneElseMayChangeIsRun) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"a directory only root may write", [] {}},
      // Others may add names there but not replace root's.
      {"a sticky directory others may write",
       [&] { fs::permissions(day, fs::perms::all | fs::perms::sticky_bit); }},
      // Root's own group, which no one else is in.
      {"a directory of a user private group",
       [&] { fs::permissions(day, fs::perms::group_write, fs::perm_options::add); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(day, ec);
    fs::remove(log, ec);
    SetUp();
    c.prepare();
    ASSERT_FALSE(otherUserMayReplace(day)) << "another user may replace the file";
    const RunResult r = runDay("LJ");
    EXPECT_EQ(r.out, kRedirectedBanner + "echo day" + sjis("を起動します。") + "\r\n");
    EXPECT_EQ(calls(), "-c|echo day\n");
    EXPECT_EQ(readFile(file), kRecorded);
  }
}

TEST_F(RootRefusal, AnOwnerAUserNamespaceDoesNotMapCountsAsRoot) {
  if (runCommand({"unshare", "-U", "-r", "true"}, {}).exitStatus != 0) {
    GTEST_SKIP() << "no user namespaces here (unshare -U -r true failed)";
  }
  // Outside, the directory is another user's; inside a namespace that maps
  // only root it shows as the overflow id, as the host's files do in a
  // rootless container, and counts as root's.
  ASSERT_EQ(::chown(day.c_str(), 65533, 65533), 0);
  const RunResult outside = runDay("LJ");
  EXPECT_EQ(outside.out.rfind(kRedirectedBanner + kReport, 0), 0u) << outside.out;
  EXPECT_EQ(readFile(file), kYesterday);
  const RunResult inside = runDay("LJ", {"unshare", "-U", "-r"});
  EXPECT_EQ(inside.out, kRedirectedBanner + "echo day" + sjis("を起動します。") + "\r\n");
  EXPECT_EQ(calls(), "-c|echo day\n");
  EXPECT_EQ(readFile(file), kRecorded);
}

}  // namespace
}  // namespace oblimaru::test
