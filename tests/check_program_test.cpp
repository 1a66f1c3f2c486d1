// oblimaru-check run as a user runs it: the traps a new user falls into, each
// named with its fix; the path's permissions; the lock left alone; the file
// never written; the options and the exit status.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/blackbox.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

RunResult check(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  RunOptions options;
  options.env = std::move(env);
  options.env.push_back("LC_ALL=C.UTF-8");
  options.unsetEnv = {"NO_COLOR", "LANG", "LANGUAGE"};
  std::vector<std::string> argv{OBLIMARU_CHECK_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, options);
}

RunResult sh(const std::string& script, const fs::path& cwd) {
  RunOptions options;
  options.cwd = cwd;
  options.env = {"LC_ALL=C.UTF-8"};
  return runCommand({"/bin/sh", "-c", script}, options);
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CheckProgram : public ::testing::Test {
 protected:
  // A directory only its owner may write, as a home directory is.
  void SetUp() override {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  }
  TempDir dir;
  fs::path env = dir / "daily.env";
};

// What a new user writes first: a text editor's file, in UTF-8 with LF line
// ends, or converted to CR LF twice, or with a one-digit hour. Each gives an
// error that names the cause and the fix, and the fix it names repairs it.
TEST_F(CheckProgram, TheTrapsOfANewUserAreErrorsWithTheirFix) {
  struct Case {
    std::string make;    // shell commands that write daily.env as a user would
    std::string cause;   // words of the message
    std::string fix;     // words of the fix
    std::string repair;  // the fix, run; then the file checks clean ("" to skip)
  } cases[] = {
      {"printf '2026-03-01\\r\\n07\\r\\n月,*,echo weekly\\r\\n' > daily.env",
       "error: the file looks like UTF-8", "iconv -f UTF-8 -t CP932",
       "mv daily.env old && iconv -f UTF-8 -t CP932 old | LC_ALL=C sed 's/\\r*$/\\r/' > daily.env"},
      {"printf '2026-03-01\\n07\\n*,echo daily\\n' > daily.env",
       "error: this line ends in LF alone", "sed 's/\\r*$/\\r/'",
       "mv daily.env old && LC_ALL=C sed 's/\\r*$/\\r/' old > daily.env"},
      {"printf '2026-03-01\\n07\\n*,echo daily\\n' > a && LC_ALL=C sed 's/$/\\r/' a > b && "
       "LC_ALL=C sed 's/$/\\r/' b > daily.env",
       "error: this line ends in CR CR LF (the file was converted twice)", "sed 's/\\r*$/\\r/'",
       "mv daily.env old && LC_ALL=C sed 's/\\r*$/\\r/' old > daily.env"},
      {"printf '2026-03-01\\r\\n7\\r\\n*,echo daily\\r\\n' > daily.env",
       "error: the hour text \"7\" has fewer than two bytes", "two digits, such as 07", ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(sh(c.make, dir.path()).exitStatus, 0) << c.make;
    const RunResult r = check({env.string()});
    EXPECT_EQ(r.exitStatus, 2) << c.make << "\n" << r.out;
    EXPECT_TRUE(has(r.out, c.cause)) << c.cause << "\n" << r.out;
    EXPECT_TRUE(has(r.out, c.fix)) << c.fix << "\n" << r.out;
    if (c.repair.empty()) continue;
    ASSERT_EQ(sh(c.repair, dir.path()).exitStatus, 0) << c.repair;
    const RunResult fixed = check({env.string()});
    EXPECT_EQ(fixed.exitStatus, 0) << c.repair << "\n" << fixed.out;
  }
}

// The fix lines name the file as it was given, relative and quoted as a
// shell reads it, first with oblimaru-edit --repair; the command by hand
// after it, pasted into a shell, repairs the file. In both languages.
TEST_F(CheckProgram, AFixLineNamesTheFileAsGivenAndPastedRepairsIt) {
  const std::string name = "my daily.env";
  struct Case {
    std::string make;   // shell commands that write the file as a user would
    std::string after;  // the words before the command by hand
  } cases[] = {
      {"printf '2026-03-01\\n07\\n*,echo daily\\n' > 'my daily.env'",
       "or write the file with CR LF line ends: "},
      {"printf '2026-03-01\\r\\r\\n07\\r\\r\\n*,echo daily\\r\\r\\n' > 'my daily.env'",
       "or take the CRs off before adding them: "},
      {"printf '2026-03-01\\r\\n07\\r\\n\\346\\234\\210,*,echo weekly\\r\\n' > 'my daily.env'",
       "or convert it to Shift-JIS: "},
  };
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"LC_ALL=C.UTF-8"};
  options.unsetEnv = {"LANG", "LANGUAGE"};
  for (const Case& c : cases) {
    ASSERT_EQ(sh(c.make + " && chmod 600 'my daily.env'", dir.path()).exitStatus, 0) << c.make;
    const RunResult r = runCommand({OBLIMARU_CHECK_PROGRAM, name}, options);
    EXPECT_EQ(r.exitStatus, 2) << r.out;
    EXPECT_TRUE(has(r.out, "fix: Repair it with oblimaru-edit --repair 'my daily.env', " + c.after))
        << r.out;
    RunOptions ja = options;
    ja.env = {"LC_ALL=ja_JP.UTF-8"};
    const RunResult rJa = runCommand({OBLIMARU_CHECK_PROGRAM, name}, ja);
    EXPECT_TRUE(has(rJa.out, "直し方: oblimaru-edit --repair 'my daily.env' で直すか、"))
        << rJa.out;
    const std::size_t at = r.out.find(c.after);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::size_t from = at + c.after.size();
    const std::string command = r.out.substr(from, r.out.find(".\n", from) - from);
    EXPECT_TRUE(has(rJa.out, command)) << "the same command in Japanese: " << command;
    EXPECT_FALSE(has(command, "FILE") || has(command, dir.path().string())) << command;
    ASSERT_EQ(sh(command, dir.path()).exitStatus, 0) << command;
    const RunResult fixed = runCommand({OBLIMARU_CHECK_PROGRAM, name}, options);
    EXPECT_EQ(fixed.exitStatus, 0) << command << "\n" << fixed.out;
    fs::remove(dir / "my daily.env.old");
  }
}

TEST_F(CheckProgram, PermissionsOnThePathAreWarningsAndNotes) {
  writeFile(env, "2026-03-01\r\n07\r\n*,echo daily\r\n");
  fs::permissions(env, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(check({env.string()}).exitStatus, 0);

  fs::permissions(env, fs::perms::others_read, fs::perm_options::add);
  RunResult r = check({env.string()});
  EXPECT_EQ(r.exitStatus, 0) << "a note does not count";
  EXPECT_TRUE(has(r.out, "note: the file can be read by others")) << r.out;

  fs::permissions(env, fs::perms::others_write, fs::perm_options::add);
  r = check({env.string()});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(has(r.out, env.string() + ": warning: " + env.string() + " can be written by others"))
      << r.out;
  EXPECT_TRUE(has(r.out, "chmod o-w " + env.string())) << r.out;
  fs::permissions(env, fs::perms::owner_read | fs::perms::owner_write);

  // A directory on the path, by its mode and by an ACL entry.
  fs::permissions(dir.path(), fs::perms::others_write, fs::perm_options::add);
  r = check({env.string()});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(has(r.out, dir.path().string() + " can be written by others")) << r.out;
  fs::permissions(dir.path(), fs::perms::others_write, fs::perm_options::remove);
  ASSERT_EQ(sh("setfacl -m u:nobody:rwx " + dir.path().string(), dir.path()).exitStatus, 0);
  r = check({env.string()});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(has(r.out, "can be written by the user nobody (ACL)")) << r.out;
  EXPECT_TRUE(has(r.out, "setfacl -x u:nobody " + dir.path().string())) << r.out;
}

TEST_F(CheckProgram, NeverWritesTheFileAndLeavesItsLockAlone) {
  const std::string bytes = "1995-03-04\n07\n*,echo daily\n";  // a file a run would rewrite
  writeFile(env, bytes);
  struct stat before {};
  ASSERT_EQ(stat(env.c_str(), &before), 0);
  // A run holds the lock: the checker does not wait for it, and says so.
  const int fd = ::open(env.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const RunResult r = check({env.string(), "--at", "1995-03-05 08:00"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(has(
      r.out, "note: a run holds the file's lock now (process " + std::to_string(::getpid()) + ")"))
      << r.out;
  ::close(fd);
  struct stat after {};
  ASSERT_EQ(stat(env.c_str(), &after), 0);
  EXPECT_EQ(readFile(env), bytes);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(dir / "daily.env.bak"));
}

TEST_F(CheckProgram, OptionsLanguageColourAndTrouble) {
  writeFile(env, "1995-03-04\r\n07\r\n*,echo daily\r\n05,*,echo fifth\r\n");
  fs::permissions(env, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string part;
    const char* why;
  } cases[] = {
      {{"--help"}, {}, 0, "Usage: oblimaru-check [OPTIONS] FILE", "help"},
      {{"--version"}, {}, 0, "oblimaru-check ", "version"},
      {{}, {}, 3, "no FILE given", "no file"},
      {{"--frobnicate", env.string()}, {}, 3, "", "an unknown option"},
      {{"--at", "2026-02-30 08:00", env.string()}, {}, 3, "", "a date that does not exist"},
      {{"--days", "0", env.string()}, {}, 3, "", "no days"},
      {{(dir / "absent.env").string()}, {}, 3, "", "a missing file"},
      {{dir.path().string()}, {}, 3, "", "a directory"},
      {{env.string(), "--at", "1995-03-05 08:00"},
       {},
       0,
       "    \"echo daily\"\n    \"echo fifth\"\n",
       "the 5th"},
      {{env.string(), "--at", "1995-03-04 08:00"}, {}, 0, "today is already recorded", "recorded"},
      {{env.string(), "--at", "1995-03-05 06:59:59"},
       {},
       0,
       "before the earliest hour",
       "too early"},
      {{env.string(), "--days", "3", "--at", "1995-03-04 00:00"},
       {},
       0,
       "1995-03-05 Sunday: runs\n    \"echo daily\"\n    \"echo fifth\"\n1995-03-06",
       "a calendar"},
      {{env.string()}, {"LC_ALL=ja_JP.UTF-8"}, 0, "エントリ", "Japanese"},
      {{"--json", env.string(), "--at", "1995-03-05 08:00"},
       {},
       0,
       "\"commandBytes\":\"6563686f206669667468\"",
       "JSON"},
  };
  for (const Case& c : cases) {
    const RunResult r = check(c.args, c.env);
    EXPECT_EQ(r.exitStatus, c.status) << c.why << "\n" << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, c.part)) << c.why << "\n" << r.out << r.err;
    EXPECT_FALSE(has(r.out, "\x1b[")) << c.why << ": no colour off a terminal";
  }
}

// For a file a run cannot open, the checker names the number of the run's
// own fatal report: each case run by both programs.
TEST_F(CheckProgram, TheErrorPredictedForAFileThatCannotBeOpenedIsTheRunsOwn) {
  fs::create_symlink("loop.env", dir / "loop.env");  // too many levels of links
  fs::create_directory(dir / "folder.env");
  writeFile(dir / "plain", "");
  struct Case {
    std::string name;
    int expected;
  } cases[] = {{"loop.env", 75}, {"folder.env", 75}, {"plain/under.env", 76}, {"bad*name.env", 64}};
  const fs::path log = dir / "commands.log";
  for (const Case& c : cases) {
    RunOptions options;
    options.args = {c.name};
    options.cwd = dir.path();
    options.env = withComspec(recordingInterpreter(dir, log));
    const RunResult run = runProgram(options);
    const std::size_t at = run.out.rfind("(ERR=");
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << run.out;
    const int runError = std::atoi(run.out.c_str() + at + 5);
    EXPECT_EQ(runError, c.expected) << c.name;
    RunOptions checkOptions;
    checkOptions.cwd = dir.path();
    checkOptions.env = {"LC_ALL=C.UTF-8"};
    const RunResult r = runCommand({OBLIMARU_CHECK_PROGRAM, c.name}, checkOptions);
    EXPECT_EQ(r.exitStatus, 3) << c.name;
    EXPECT_TRUE(has(r.err, "a run fails with error " + std::to_string(runError) + " "))
        << c.name << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(log)) << "nothing was launched";
}

TEST_F(CheckProgram, ColourOnlyOnATerminalAndNotUnderNoColor) {
  writeFile(env, "1995-03-04\r\n7\r\n*,echo daily\r\n");
  const std::string command = std::string(OBLIMARU_CHECK_PROGRAM) + " " + env.string();
  const RunResult tty = sh("script -qec '" + command + "' /dev/null", dir.path());
  EXPECT_TRUE(has(tty.out, "\x1b[1;31merror:\x1b[0m")) << tty.out;
  const RunResult plain = sh("NO_COLOR=1 script -qec '" + command + "' /dev/null", dir.path());
  EXPECT_TRUE(has(plain.out, "error:")) << plain.out;
  EXPECT_FALSE(has(plain.out, "\x1b[")) << plain.out;
}

// Hostile file names: no byte of a name reaches the terminal raw (ESC and
// BEL would set the window title, a newline split a FILE:LINE:COL line, a C1
// CSI begin a control sequence); each is shown as the shell takes it back.
TEST_F(CheckProgram, AHostileFileNameIsShownEscaped) {
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"LC_ALL=C.UTF-8"};
  options.unsetEnv = {"NO_COLOR", "LANG", "LANGUAGE"};
  // The run refuses a name with a control character (error 64): so does the
  // checker, naming it.
  const std::string controls =
      "a\x1B]0;X\x07"
      "b\nc.env";
  writeFile(dir / controls, "2026-03-01\r\n7\r\n*,echo daily\r\n");
  const RunResult refused = runCommand({OBLIMARU_CHECK_PROGRAM, controls}, options);
  EXPECT_EQ(refused.exitStatus, 3);
  EXPECT_TRUE(has(refused.err, "oblimaru-check: $'a\\x1b]0;X\\x07b\\x0ac.env': cannot be read"))
      << refused.err;
  // C1 CSI (U+009B) and Shift-JIS bytes, which the run takes: its findings'
  // FILE:LINE:COL.
  const std::string c1 =
      "\xC2\x9B"
      "1m\x93\xFA.env";
  writeFile(dir / c1, "2026-03-01\r\n7\r\n*,echo daily\r\n");
  fs::permissions(dir / c1, fs::perms::owner_read | fs::perms::owner_write);
  const RunResult r = runCommand({OBLIMARU_CHECK_PROGRAM, c1}, options);
  EXPECT_EQ(r.exitStatus, 2) << r.out;
  EXPECT_TRUE(has(r.out, "\n$'\\xc2\\x9b1m\\x93\\xfa.env':2:1: error: ")) << r.out;
  for (const std::string& text : {refused.out, refused.err, r.out, r.err}) {
    EXPECT_FALSE(has(text, "\x1B]") || has(text, "\x07") || has(text, "b\nc.env") ||
                 has(text, "\xC2\x9B") || has(text, "\x93\xFA"))
        << text;
  }
}

}  // namespace
}  // namespace oblimaru::test
