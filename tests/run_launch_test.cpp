// Whole runs that launch commands: order and count of the launches, the
// command line limit, the interpreter lookup, the character set, concurrent
// runs and the descriptors a command inherits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/blackbox.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

const std::string& kBanner = kRedirectedBanner;

class LaunchTest : public ::testing::Test, protected RunFiles {
 protected:
  RunOptions options(std::vector<std::string> extraEnv = {}) {
    RunOptions o;
    o.args = {env.string()};
    o.env = withComspec(interpreter);
    o.env.insert(o.env.end(), extraEnv.begin(), extraEnv.end());
    o.fakeTime = "2026-12-21 09:00:00";  // a Monday
    return o;
  }
};

TEST_F(LaunchTest, LaunchesFollowTheAnnouncementsOneForOne) {
  const std::string monday = sjis("月");
  writeFile(env, "2026-12-20\r\n00\r\n*,first\r\n21," + monday + ",*,twice\r\n22,*,not today\r\n" +
                     sjis("火") + ",*,not today either\r\n" + monday + ",*,last\r\n");
  RunResult r = runProgram(options({"LC_ALL=C"}));  // the announcements' own bytes
  EXPECT_EQ(r.exitStatus, 0);
  const std::string suffix = sjis("を起動します。") + "\r\n";
  EXPECT_EQ(r.out,
            kBanner + "first" + suffix + "twice" + suffix + "twice" + suffix + "last" + suffix);
  EXPECT_EQ(calls(), "-c|first\n-c|twice\n-c|twice\n-c|last\n");
}

TEST_F(LaunchTest, AFailingCommandDoesNotStopTheNext) {
  writeFile(env, "2026-12-20\r\n00\r\n*,fail\r\n*,next\r\n");
  fs::path failing = writeScript(
      dir / "failing.sh", "echo \"$2\" >> '" + log.string() + "'\n[ \"$2\" != fail ] || exit 3\n");
  RunOptions o = options();
  o.env = withComspec(failing);
  RunResult r = runProgram(o);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(calls(), "fail\nnext\n");
  EXPECT_EQ(readFile(env).substr(0, 10), "2026-12-21");
}

TEST_F(LaunchTest, ACommandOfMoreThan124BytesEndsTheRunWithError5) {
  const std::string ok(124, 'a');
  const std::string tooLong(125, 'b');
  const std::string old = "2026-12-20\r\n00\r\n*," + ok + "\r\n*," + tooLong + "\r\n*,after\r\n";
  struct Case {
    const char* mode;
    bool recorded;
  } cases[] = {{"LJ", false}, {"LS", true}};
  for (const auto& c : cases) {
    writeFile(env, old);
    fs::remove(log);
    RunOptions o = options({"LC_ALL=C"});  // the report's own bytes
    o.args.push_back(c.mode);
    RunResult r = runProgram(o);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("\r\n" + sjis("引数が許される範囲ではありません(ERR=5)") + "\r\nline="),
              std::string::npos)
        << c.mode;
    EXPECT_EQ(calls(), "-c|" + ok + "\n") << c.mode;
    if (c.recorded) {
      EXPECT_EQ(readFile(env), "2026-12-21" + old.substr(10)) << c.mode;
    } else {
      EXPECT_EQ(readFile(env), old) << c.mode;
    }
  }
}

TEST_F(LaunchTest, AnInterpreterThatCannotStartIsError5) {
  writeFile(env, "2026-12-20\r\n00\r\n*,cmd\r\n");
  fs::path plain = dir / "not-executable";
  writeFile(plain, "#!/bin/sh\n");
  const std::string cases[] = {"COMSPEC=", "COMSPEC=" + (dir / "missing").string(),
                               "COMSPEC=" + dir.path().string(), "COMSPEC=" + plain.string()};
  for (const auto& comspec : cases) {
    writeFile(env, "2026-12-20\r\n00\r\n*,cmd\r\n");
    RunOptions o = options();
    o.env = {comspec, "LC_ALL=C"};  // the report's own bytes
    RunResult r = runProgram(o);
    EXPECT_EQ(r.exitStatus, 0) << comspec;
    EXPECT_NE(r.out.find(sjis("引数が許される範囲ではありません(ERR=5)")), std::string::npos)
        << comspec;
    EXPECT_EQ(readFile(env), "2026-12-20\r\n00\r\n*,cmd\r\n") << comspec;
  }
}

TEST_F(LaunchTest, OnlyAVariableNamedExactlyComspecIsTheInterpreter) {
  writeFile(env, "2026-12-20\r\n00\r\n*,cmd\r\n");
  RunOptions o = options();
  o.env = {"COMSPEC2=/nonexistent", "COMSPEC=" + interpreter.string()};
  RunResult r = runProgram(o);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(calls(), "-c|cmd\n");
}

// The variables of the locale, removed from the run's environment where a
// case does not set them.
const std::vector<std::string> kLocaleVariables = {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE",
                                                   "LC_MESSAGES"};

TEST_F(LaunchTest, CommandsReachAUtf8InterpreterInUtf8) {
  // ソ and 表 end in the byte 5Ch, a backslash to a shell reading bytes.
  const std::string command = "echo " + sjis("ソ表");
  struct Case {
    std::vector<std::string> env;
    std::string expected;
  } cases[] = {
      {{"LANG=C.UTF-8"}, "echo ソ表"},
      // A login without LANG, or with the C locale, is taken as UTF-8.
      {{}, "echo ソ表"},
      {{"LANG=C"}, "echo ソ表"},
      {{"LANG=POSIX", "LC_ALL="}, "echo ソ表"},
      // LC_ALL names the C locale: the file's bytes as they are.
      {{"LANG=C.UTF-8", "LC_ALL=C"}, command},
      {{"LC_ALL=POSIX"}, command},
  };
  for (const auto& c : cases) {
    const std::string shown = c.env.empty() ? "no locale variable" : c.env.back();
    writeFile(env, "2026-12-20\r\n00\r\n*," + command + "\r\n");
    fs::remove(log);
    RunOptions o = options(c.env);
    o.unsetEnv = kLocaleVariables;
    RunResult r = runProgram(o);
    EXPECT_EQ(r.exitStatus, 0) << shown;
    EXPECT_EQ(calls(), "-c|" + c.expected + "\n") << shown;
  }
}

// A login without LANG (cron, su -): a command naming a file by its
// Japanese name finds it, and the command's environment is the one the run
// was given. The interpreter runs nothing but ls of the name it is given.
TEST_F(LaunchTest, ALoginWithoutLangFindsAUtf8NamedFile) {
  const fs::path named = dir / "ソフト表.txt";
  writeFile(named, "");
  const fs::path environment = dir / "environment";
  const fs::path lister =
      writeScript(dir / "ls.sh", "env > '" + environment.string() +
                                     "'\ncase \"$2\" in\n  'ls '*) ls -- \"${2#ls }\" >> '" +
                                     log.string() + "' 2>&1 ;;\n  *) echo \"not ls: $2\" >> '" +
                                     log.string() + "' ;;\nesac\n");
  writeFile(env, "2026-12-20\r\n00\r\n*,ls " + sjis(named.string()) + "\r\n");
  RunOptions o = options();
  o.env = withComspec(lister);
  o.env.push_back("OBLIMARU_TEST_MARK=kept");
  o.unsetEnv = kLocaleVariables;
  RunResult r = runProgram(o);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(calls(), named.string() + "\n");
  const std::string seen = "\n" + readFile(environment);
  EXPECT_NE(seen.find("\nOBLIMARU_TEST_MARK=kept\n"), std::string::npos) << seen;
  for (const std::string& name : kLocaleVariables) {
    EXPECT_EQ(seen.find("\n" + name + "="), std::string::npos) << name << " in\n" << seen;
  }
}

TEST_F(LaunchTest, CommandsReachAnEucJpInterpreterInEucJp) {
  // ソ and 表 in EUC-JP: A5 BD and C9 BD; 85 40 has no mapping and passes.
  const std::string command = "echo " + sjis("ソ表") + " \x85\x40";
  writeFile(env, "2026-12-20\r\n00\r\n*," + command + "\r\n");
  RunResult r = runProgram(options({"LANG=ja_JP.eucJP", "LC_ALL="}));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(calls(), "-c|echo \xA5\xBD\xC9\xBD \x85\x40\n")
      << "the ja_JP.eucJP locale is installed by scripts/test";
}

TEST_F(LaunchTest, TheCommandInheritsNoDescriptorOfTheRun) {
  // The real clock here: libfaketime keeps a descriptor of its own.
  writeFile(env, "2000-01-01\r\n00\r\n*,fds\r\n");
  fs::path lister = writeScript(dir / "fds.sh", "ls /proc/self/fd >> '" + log.string() + "'\n");
  RunOptions o = options();
  o.fakeTime.reset();
  o.env = withComspec(lister);
  RunResult r = runProgram(o);
  EXPECT_EQ(r.exitStatus, 0);
  // 0, 1 and 2, and the descriptor ls itself opens to read the directory.
  EXPECT_EQ(calls(), "0\n1\n2\n3\n");
}

// One hexadecimal signal set ("SigIgn", "SigBlk", "SigCgt") of a
// /proc/PID/status text; all bits set when it is missing.
unsigned long long signalSet(const std::string& status, const std::string& key) {
  const size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return ~0ull;
  size_t start = at + key.size() + 2;
  while (start < status.size() && std::isspace(static_cast<unsigned char>(status[start]))) ++start;
  return std::stoull(status.substr(start, 16), nullptr, 16);
}

// The signals (numbers from 1) in which two sets differ, for a readable failure.
std::string differing(unsigned long long a, unsigned long long b) {
  std::string numbers;
  for (int signal = 1; signal <= 64; ++signal) {
    if (((a ^ b) >> (signal - 1)) & 1) numbers += " " + std::to_string(signal);
  }
  return numbers.empty() ? "none" : numbers;
}

// The signals AddressSanitizer's runtime takes over in a sanitized program
// (its own handlers), whatever the run was started with: not the run's. The
// program is asked, not this test's build: the two may differ
// (OBLIMARU_PROGRAM_DIR).
unsigned long long sanitizerSignals() {
  static const bool sanitized = readFile(programPath()).find("__asan_init") != std::string::npos;
  return sanitized ? 1ull << (SIGILL - 1) | 1ull << (SIGBUS - 1) | 1ull << (SIGFPE - 1) |
                         1ull << (SIGSEGV - 1)
                   : 0;
}

TEST_F(LaunchTest, CommandsInheritTheDispositionsTheRunWasStartedWith) {
  // Perl, not a shell, records the command's signal state: dash changes its
  // own mask and dispositions as it starts.
  // It records the run's state too, as it is while the command runs.
  const fs::path status = dir / "status";
  const fs::path runStatus = dir / "run-status";
  const fs::path observer = dir / "observer.pl";
  writeFile(observer,
            "#!/usr/bin/perl\n"
            "sub copy { open(my $in, '<', $_[0]); open(my $out, '>', $_[1]); "
            "print {$out} <$in>; }\n"
            "copy('/proc/self/status', '" +
                status.string() +
                "');\n"
                "copy('/proc/' . getppid() . '/status', '" +
                runStatus.string() + "');\n");
  fs::permissions(observer, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // How the run itself is started: env sets its dispositions and mask first.
  // The command must get what a command started straight from there gets,
  // with an empty mask: the run's own changes (its handlers, SIGPIPE, the
  // interrupts ignored while a command runs) never reach it.
  const std::vector<std::string> starts[] = {
      {"/usr/bin/env", "--default-signal"},
      {"/usr/bin/env", "--default-signal", "nohup"},
      // A background job of a script: the interrupts ignored.
      {"/usr/bin/env", "--default-signal", "--ignore-signal=INT,QUIT"},
      {"/usr/bin/env", "--default-signal", "--ignore-signal=HUP,PIPE,TERM,TSTP,WINCH,CONT",
       "--block-signal=USR1,WINCH,TERM"},
      {"/usr/bin/env", "--ignore-signal"},  // every signal that can be ignored
  };
  for (const auto& start : starts) {
    std::string name;
    for (const std::string& word : start) name += word + " ";
    SCOPED_TRACE(name);
    RunOptions o;
    o.env = withComspec(observer);
    std::vector<std::string> direct = start;
    direct.push_back(observer.string());
    fs::remove(status);
    ASSERT_EQ(runCommand(direct, o).exitStatus, 0);
    const std::string expected = readFile(status);

    writeFile(env, "2000-01-01\r\n00\r\n*,observe\r\n");
    std::vector<std::string> throughRun = start;
    throughRun.push_back(programPath());
    throughRun.push_back(env.string());
    fs::remove(status);
    RunResult r = runCommand(throughRun, o);
    EXPECT_EQ(r.exitStatus, 0);
    ASSERT_TRUE(fs::exists(status)) << r.out;
    const std::string seen = readFile(status);
    for (const char* set : {"SigIgn", "SigCgt"}) {
      const unsigned long long got = signalSet(seen, set) & ~sanitizerSignals();
      const unsigned long long want = signalSet(expected, set) & ~sanitizerSignals();
      EXPECT_EQ(got, want) << set << " differs in signals" << differing(got, want);
    }
    EXPECT_EQ(signalSet(seen, "SigBlk"), 0u)
        << "blocked:" << differing(signalSet(seen, "SigBlk"), 0);
    // What the run inherited as ignored (as cat, which changes none, shows
    // it; perl ignores SIGFPE itself) stays ignored in it, with no handler.
    std::vector<std::string> cat = start;
    cat.insert(cat.end(), {"cat", "/proc/self/status"});
    const unsigned long long inherited =
        signalSet(runCommand(cat, o).out, "SigIgn") & ~sanitizerSignals();
    const std::string run = readFile(runStatus);
    EXPECT_EQ(signalSet(run, "SigIgn") & inherited, inherited)
        << "not ignored in the run:" << differing(signalSet(run, "SigIgn") & inherited, inherited);
    EXPECT_EQ(signalSet(run, "SigCgt") & inherited, 0u)
        << "handled by the run:" << differing(signalSet(run, "SigCgt") & inherited, 0);
  }
}

TEST_F(LaunchTest, SimultaneousRunsLaunchTheDailyCommandOnce) {
  for (const char* mode : {"LJ", "LS"}) {
    writeFile(env, "2026-12-20\r\n00\r\n*,wait\r\n");
    fs::remove(log);
    fs::path fifo = dir / "release";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::path waiting =
        writeScript(dir / "wait.sh", "echo launched >> '" + log.string() + "'\ncat '" +
                                         fifo.string() + "' > /dev/null\n");
    std::vector<std::thread> runs;
    std::vector<RunResult> results(3);
    for (int i = 0; i < 3; ++i) {
      runs.emplace_back([&, i] {
        RunOptions o = options();
        o.args.push_back(mode);
        o.env = withComspec(waiting);
        results[i] = runProgram(o);
      });
    }
    // Wait until one command runs, give the others time to meet the lock, release.
    for (int i = 0; i < 200 && calls().empty(); ++i) usleep(20000);
    usleep(300000);
    writeFile(fifo, "go\n");
    for (auto& t : runs) t.join();
    EXPECT_EQ(calls(), "launched\n") << mode;
    for (const auto& r : results) EXPECT_EQ(r.exitStatus, 0) << mode;
    EXPECT_EQ(readFile(env).substr(0, 10), "2026-12-21") << mode;
  }
}

}  // namespace
}  // namespace oblimaru::test
