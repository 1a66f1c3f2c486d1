// oblimaru-edit as a user meets it: in a real terminal (tmux), with EDITOR set
// to a small script that makes the user's change, a private TMPDIR, and the
// day after run by oblimaru itself under libfaketime with a recording
// interpreter, so no entry ever reaches a real shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "oblimaru_version.h"
#include "tests/support/blackbox.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHeader = "2026-12-21\r\n07\r\n";

// How long a wait for the program, the editor or the run may take before
// the test fails on what it looked for.
constexpr std::chrono::seconds kWait = 20s;

bool emptyDirectory(const fs::path& dir) { return fs::is_empty(dir); }

// A process has ended: it is gone, or a zombie that nobody has reaped yet.
bool processEnded(pid_t pid) {
  std::string status;
  try {
    status = readFile("/proc/" + std::to_string(pid) + "/status");
  } catch (const std::exception&) {
    return true;
  }
  const std::size_t state = status.find("State:");
  return state == std::string::npos || status.find('Z', state) < status.find('\n', state);
}

// One edit in a tmux pane: the file, the editor script, a private TMPDIR, and
// the program's pid and exit status in files of the directory.
class EditPane {
 public:
  explicit EditPane(const std::string& editorBody)
      : editor_(
            writeScript(files.dir / "editor.sh",
                        "echo $$ > '" + (files.dir / "editor.pid").string() + "'\n" + editorBody)),
        tmux_(100, 30, {"EDITOR=" + editor_.string(), "VISUAL=", "TMPDIR=" + tmp().string()}) {
    fs::create_directory(tmp());
  }

  RunFiles files;
  fs::path tmp() const { return files.dir / "tmp"; }
  TmuxSession& tmux() { return tmux_; }

  void start() {
    // A clean screen, so that what is waited for is this run's.
    tmux_.tmux("send-keys -R -t main");
    tmux_.tmux("clear-history -t main");
    const std::string dir = files.dir.path().string();
    tmux_.typeLine("cd " + shellQuote(dir) + " && sh -c 'echo $$ > edit.pid; exec " +
                   OBLIMARU_EDIT_PROGRAM + " daily.env'; echo \"status=$?\" > status.txt");
  }
  // The exit status once the program has ended, -1 if it does not.
  int status() {
    const fs::path file = files.dir / "status.txt";
    if (!waitUntil([&] { return fs::exists(file) && fs::file_size(file) > 0; }, kWait)) return -1;
    return std::stoi(readFile(file).substr(7));
  }
  pid_t pidOf(const std::string& what) {
    const fs::path file = files.dir / (what + ".pid");
    if (!waitUntil([&] { return fs::exists(file) && fs::file_size(file) > 0; }, kWait)) return -1;
    return std::stoi(readFile(file));
  }
  // Lets an editor script that waits for it go on.
  void letEditorFinish() { writeFile(files.dir / "go", ""); }
  bool shows(const std::string& text) { return tmux_.waitFor(text, 20s); }

 private:
  fs::path editor_;
  TmuxSession tmux_;
};

// The script lines of an editor that appends a UTF-8 line unless it is there.
std::string appendLine(const std::string& line) {
  return "grep -qxF '" + line + "' \"$1\" || printf '%s\\n' '" + line + "' >> \"$1\"\n";
}
// ... and waits, as a user does, until told to go on.
const std::string kWaitForGo = "while [ ! -f go ]; do sleep 0.05; done\n";

// A run of oblimaru in the launch-first mode whose one command waits for a
// file to appear: it holds the file's lock until released.
class SlowRun {
 public:
  SlowRun(RunFiles& files, const std::string& time) : files_(files) {
    interpreter_ = writeScript(files.dir / "slow-interpreter.sh",
                               "echo \"$*\" >> '" + files.log.string() + "'\nwhile [ ! -f '" +
                                   release().string() + "' ]; do sleep 0.05; done\n");
    RunOptions options;
    options.args = {files.env.string()};
    options.env = withComspec(interpreter_);
    options.fakeTime = time;
    options.timeout = 60s;
    run_ = std::async(std::launch::async, [options] { return runProgram(options); });
    // The lock is held once its command has started.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(files.log); }, kWait))
        << "the run never launched";
  }
  ~SlowRun() { finish(); }
  RunResult finish() {
    writeFile(release(), "");
    if (!run_.valid()) return {};
    return run_.get();
  }

 private:
  fs::path release() const { return files_.dir / "release"; }
  RunFiles& files_;
  fs::path interpreter_;
  std::future<RunResult> run_;
};

TEST(EditFlowTest, AnEntryTypedInUtf8ReachesTheFileInShiftJisAndRunsTheNextDay) {
  EditPane pane(appendLine("*,echo 今日は月曜"));
  writeFile(pane.files.env, kHeader);
  pane.start();
  ASSERT_EQ(pane.status(), 0) << pane.tmux().capture();
  EXPECT_TRUE(pane.shows("daily.env written"));
  EXPECT_EQ(readFile(pane.files.env), kHeader + sjis("*,echo 今日は月曜") + "\r\n");
  EXPECT_TRUE(waitUntil([&] { return emptyDirectory(pane.tmp()); }, kWait))
      << "a temporary file is left";

  RunOptions nextDay;
  nextDay.args = {pane.files.env.string()};
  nextDay.env = withComspec(pane.files.interpreter);
  nextDay.env.insert(nextDay.env.end(), {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
  nextDay.fakeTime = "2026-12-22 08:00:00";
  runProgram(nextDay);
  EXPECT_EQ(pane.files.calls(), "-c|echo 今日は月曜\n");
  EXPECT_TRUE(readFile(pane.files.env).starts_with("2026-12-22\r\n"));
}

TEST(EditFlowTest, ARealViDrivenByKeys) {
  // vi without the user's settings; its swap file, its own, goes with it.
  EditPane pane("exec vi -u NONE -i NONE \"$1\"\n");
  writeFile(pane.files.env, kHeader + "*,echo a\r\n");
  pane.start();
  ASSERT_TRUE(pane.shows("*,echo a")) << pane.tmux().capture();
  pane.tmux().sendKeys("G");
  pane.tmux().sendKeys("o");
  pane.tmux().sendKeys("月,*,echo 月曜", true);
  pane.tmux().sendKeys("Escape");
  pane.tmux().typeLine(":wq");
  ASSERT_EQ(pane.status(), 0) << pane.tmux().capture();
  EXPECT_EQ(readFile(pane.files.env), kHeader + "*,echo a\r\n" + sjis("月,*,echo 月曜") + "\r\n");
  EXPECT_TRUE(waitUntil([&] { return emptyDirectory(pane.tmp()); }, kWait));
}

TEST(EditFlowTest, AOneDigitHourGetsTheErrorAndTheQuestion) {
  // The first save writes hour 7; edited again, the script makes it 07.
  EditPane pane(
      "if [ -f fixed-once ]; then sed -i 's/^7$/07/' \"$1\"; else touch fixed-once; "
      "sed -i 's/^07$/7/' \"$1\"; fi\n");
  const std::string old = kHeader + "*,echo a\r\n";
  writeFile(pane.files.env, old);
  struct stat before;
  ASSERT_EQ(::stat(pane.files.env.c_str(), &before), 0);
  pane.start();
  ASSERT_TRUE(pane.shows("daily.env:2:1: error: the hour text")) << pane.tmux().capture();
  ASSERT_TRUE(pane.shows("What now? (e)dit again, (w)rite anyway, (d)iscard:"));
  pane.tmux().typeLine("");  // an error takes no default: asked again
  pane.tmux().typeLine("e");
  ASSERT_EQ(pane.status(), 0) << pane.tmux().capture();
  EXPECT_TRUE(pane.shows("no changes made to daily.env")) << "07 again is the old text";
  EXPECT_EQ(readFile(pane.files.env), old);

  // Discarded: the file byte for byte, the same file.
  fs::remove(pane.files.dir / "fixed-once");
  fs::remove(pane.files.dir / "status.txt");
  pane.start();
  ASSERT_TRUE(pane.shows("(d)iscard:"));
  pane.tmux().typeLine("d");
  EXPECT_EQ(pane.status(), 1);
  EXPECT_EQ(readFile(pane.files.env), old);
  struct stat after;
  ASSERT_EQ(::stat(pane.files.env.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(emptyDirectory(pane.tmp()));
}

TEST(EditFlowTest, ARunHoldingTheLockMakesTheEditWaitAndItsDateIsNotOverwritten) {
  EditPane pane(appendLine("*,echo added"));
  writeFile(pane.files.env, "2026-12-20\r\n00\r\n*,wait\r\n");
  SlowRun run(pane.files, "2026-12-21 08:00:00");
  pane.start();
  ASSERT_TRUE(pane.shows("holds its lock; waiting for it to end")) << pane.tmux().capture();
  EXPECT_EQ(readFile(pane.files.env), "2026-12-20\r\n00\r\n*,wait\r\n") << "written while held";
  run.finish();  // the run records 2026-12-21 and lets go
  ASSERT_TRUE(pane.shows("changed since it was opened")) << pane.tmux().capture();
  EXPECT_TRUE(pane.shows("-2026-12-20"));
  EXPECT_TRUE(pane.shows("+2026-12-21"));
  EXPECT_EQ(readFile(pane.files.env), "2026-12-21\r\n00\r\n*,wait\r\n") << "not overwritten";
  ASSERT_TRUE(pane.shows("(d)iscard:"));
  pane.tmux().typeLine("e");
  ASSERT_EQ(pane.status(), 0) << pane.tmux().capture();
  EXPECT_EQ(readFile(pane.files.env), "2026-12-21\r\n00\r\n*,wait\r\n*,echo added\r\n");
}

TEST(EditFlowTest, CtrlCWhileWaitingForTheLockGivesUp) {
  EditPane pane(appendLine("*,echo added"));
  writeFile(pane.files.env, "2026-12-20\r\n00\r\n*,wait\r\n");
  SlowRun run(pane.files, "2026-12-21 08:00:00");
  pane.start();
  ASSERT_TRUE(pane.shows("(Ctrl-C gives up)")) << pane.tmux().capture();
  pane.tmux().sendKeys("C-c");
  EXPECT_EQ(pane.status(), 1) << pane.tmux().capture();
  EXPECT_TRUE(pane.shows("gave up waiting"));
  run.finish();
  EXPECT_EQ(readFile(pane.files.env), "2026-12-21\r\n00\r\n*,wait\r\n") << "only the run wrote";
  EXPECT_TRUE(emptyDirectory(pane.tmp()));
}

TEST(EditFlowTest, AKillAtAnyPointLeavesTheFileAndNoTemporaryFile) {
  enum class Point { InEditor, AtQuestion, WaitingForLock };
  struct Case {
    const char* why;
    Point point;
    const char* victim;  // "editor" or "edit"
    int signal;
  };
  const Case cases[] = {
      {"the editor killed", Point::InEditor, "editor", SIGKILL},
      {"the editor hung up", Point::InEditor, "editor", SIGHUP},
      {"oblimaru-edit killed while the editor runs", Point::InEditor, "edit", SIGKILL},
      {"oblimaru-edit terminated while the editor runs", Point::InEditor, "edit", SIGTERM},
      {"oblimaru-edit killed at the question", Point::AtQuestion, "edit", SIGKILL},
      {"oblimaru-edit hung up at the question", Point::AtQuestion, "edit", SIGHUP},
      {"oblimaru-edit killed waiting for the lock", Point::WaitingForLock, "edit", SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const bool inEditor = c.point == Point::InEditor;
    EditPane pane(c.point == Point::AtQuestion
                      ? "sed -i 's/^00$/7/' \"$1\"\n"
                      : appendLine("*,echo added") + (inEditor ? kWaitForGo : ""));
    const std::string old = "2026-12-20\r\n00\r\n*,wait\r\n";
    writeFile(pane.files.env, old);
    std::optional<SlowRun> run;
    if (c.point == Point::WaitingForLock) run.emplace(pane.files, "2026-12-21 08:00:00");
    pane.start();
    pid_t editor = -1;
    if (inEditor) {
      ASSERT_TRUE(waitUntil([&] { return !emptyDirectory(pane.tmp()); }, kWait));
      editor = pane.pidOf("editor");
      ASSERT_GT(editor, 0);
    } else {
      ASSERT_TRUE(pane.shows(c.point == Point::AtQuestion ? "(d)iscard:" : "gives up"))
          << pane.tmux().capture();
    }
    const pid_t victim = pane.pidOf(c.victim);
    ASSERT_GT(victim, 0);
    ASSERT_EQ(::kill(victim, c.signal), 0);
    EXPECT_NE(pane.status(), 0) << pane.tmux().capture();
    if (std::string(c.victim) == "editor") {
      EXPECT_TRUE(pane.shows("oblimaru-edit: the editor"));
    }
    // An editor left behind by its killed parent is let go (it writes only
    // its own file, which is gone).
    if (inEditor) {
      pane.letEditorFinish();
      // It must end before its directory goes, or it would wait for ever.
      EXPECT_TRUE(waitUntil([&] { return processEnded(editor); }, kWait))
          << "the editor is still running";
      if (!processEnded(editor)) ::kill(editor, SIGKILL);
    }
    EXPECT_TRUE(waitUntil([&] { return emptyDirectory(pane.tmp()); }, kWait))
        << "left in TMPDIR: " << fs::directory_iterator(pane.tmp())->path();
    if (run) run->finish();
    const std::string expected = run ? "2026-12-21\r\n00\r\n*,wait\r\n" : old;
    EXPECT_EQ(readFile(pane.files.env), expected);
    EXPECT_FALSE(fs::exists(pane.files.dir / "daily.env.bak"));
  }
}

TEST(EditFlowTest, OptionsListingAndRefusalsWithoutATerminal) {
  RunFiles files;
  const fs::path editor = writeScript(files.dir / "editor.sh", appendLine("*,echo added"));
  struct Case {
    const char* why;
    std::vector<std::string> args;  // "FILE" stands for the environment file
    std::optional<std::string> file;
    int status;
    std::string out;     // all of standard output, when set
    std::string errHas;  // a part of standard error
    bool fileUnchanged;
  };
  const std::string proper = kHeader + sjis("月,*,echo 月") + "\r\n";
  const std::string utf8 = "2026-12-21\n07\n月,*,echo 月\n";
  const Case cases[] = {
      {"--version",
       {"--version"},
       std::nullopt,
       0,
       "oblimaru-edit " + std::string(kProjectVersion) + "\n",
       "",
       true},
      {"no file", {}, std::nullopt, 3, "", "Usage: oblimaru-edit", true},
      {"two files", {"FILE", "FILE"}, std::nullopt, 3, "", "Usage: oblimaru-edit", true},
      {"an unknown option", {"-x", "FILE"}, proper, 3, "", "unknown option -x", true},
      {"-l prints the text", {"-l", "FILE"}, proper, 0, "2026-12-21\n07\n月,*,echo 月\n", "", true},
      {"-l of a file that would not come back",
       {"-l", "FILE"},
       kHeader + "*,echo \xED\x40\r\n",
       1,
       "",
       "daily.env:3:8: cannot be edited as text without changing it",
       true},
      {"-l of a UTF-8 file asks nothing", {"-l", "FILE"}, utf8, 1, "", "--repair opens it", true},
      {"-l --repair of a UTF-8 file",
       {"-l", "--repair", "FILE"},
       utf8,
       0,
       "2026-12-21\n07\n月,*,echo 月\n",
       "",
       true},
      {"a refused file is not opened",
       {"FILE"},
       "2026-12-21\r\n07\n*,x\r\n",
       1,
       "",
       "daily.env:2:3: cannot be edited",
       true},
      {"a UTF-8 file with no one to ask",
       {"FILE"},
       utf8,
       1,
       "",
       "written in UTF-8 with LF-only",
       true},
      {"a directory cannot be read", {"DIR"}, std::nullopt, 3, "", "cannot be read", true},
      {"an edit with no question to ask is written",
       {"FILE"},
       proper,
       0,
       "",
       "daily.env written",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::error_code ignored;
    fs::remove(files.env, ignored);
    if (c.file) writeFile(files.env, *c.file);
    std::vector<std::string> argv = {OBLIMARU_EDIT_PROGRAM};
    for (const std::string& a : c.args) {
      argv.push_back(a == "FILE" ? "daily.env" : a == "DIR" ? "." : a);
    }
    RunOptions options;
    options.cwd = files.dir.path();
    options.env = {"EDITOR=" + editor.string(), "VISUAL=", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                   "TMPDIR=" + files.dir.path().string()};
    const RunResult result = runCommand(argv, options);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    if (!c.out.empty() || c.status != 0) {
      EXPECT_EQ(result.out, c.out);
    }
    EXPECT_NE(result.err.find(c.errHas), std::string::npos) << result.err;
    if (c.file) {
      EXPECT_EQ(readFile(files.env), c.fileUnchanged ? *c.file : *c.file + "*,echo added\r\n");
    }
  }
}

// Hostile file names in oblimaru-edit's messages: shown as the shell takes
// them back, never as raw bytes (ESC and BEL set a terminal's title, a
// newline splits a FILE:LINE:COL line).
TEST(EditFlowTest, AHostileFileNameIsShownEscaped) {
  RunFiles files;
  RunOptions options;
  options.cwd = files.dir.path();
  options.env = {"EDITOR=/bin/false", "VISUAL=", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                 "TMPDIR=" + files.dir.path().string()};
  struct Case {
    std::string name, content, errHas;
  } cases[] = {
      // A control character: refused as the run refuses it.
      {"a\x1B]0;X\x07"
       "b\nc.env",
       kHeader, "oblimaru-edit: $'a\\x1b]0;X\\x07b\\x0ac.env': "},
      // Shift-JIS bytes and a C1 CSI, which the run takes: the place of a
      // byte that would not come back.
      {"\xC2\x9B"
       "1m\x93\xFA.env",
       kHeader + "*,echo \xED\x40\r\n",
       "$'\\xc2\\x9b1m\\x93\\xfa.env':3:8: cannot be edited as text"},
  };
  for (const Case& c : cases) {
    writeFile(files.dir / c.name, c.content);
    const RunResult r = runCommand({OBLIMARU_EDIT_PROGRAM, "-l", c.name}, options);
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    for (const std::string_view raw : {"\x1B]", "\x07", "b\nc.env", "\xC2\x9B", "\x93\xFA"}) {
      EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
    }
  }
}

TEST(EditFlowTest, AMissingFileIsCreatedForItsOwnerAlone) {
  RunFiles files;
  const fs::path editor = writeScript(files.dir / "editor.sh", appendLine("*,echo new"));
  RunOptions options;
  options.cwd = files.dir.path();
  options.env = {"EDITOR=" + editor.string(), "VISUAL=", "TMPDIR=" + files.dir.path().string()};
  const RunResult result = runCommand({OBLIMARU_EDIT_PROGRAM, "daily.env"}, options);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(readFile(files.env), "1980-01-01\r\n00\r\n*,echo new\r\n");
  struct stat st;
  ASSERT_EQ(::stat(files.env.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace oblimaru::test
