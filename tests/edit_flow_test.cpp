// oblimaru-edit as a user meets it: in a real terminal (tmux), with EDITOR set
// to a small script that makes the user's change, a private TMPDIR, and the
// day after run by oblimaru itself under libfaketime with a recording
// interpreter, so no entry ever reaches a real shell.
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>

#include "oblimaru_version.h"
#include "tests/support/blackbox.h"
#include "tests/support/fault_shim.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A date and the earliest hour, each ended by CR LF. 2026-12-21 is a Monday, which settles whether
// an entry marked 月 or 火 is due on the faked days below.
const std::string kHeader = "2026-12-21\r\n07\r\n";

// How long a wait for the program, the editor or the run may take before
// the test fails on what it looked for.
constexpr std::chrono::seconds kWait = 20s;

// The directory has to exist: is_empty throws on a missing one, which would end the test with an
// exception rather than a plain false.
bool emptyDirectory(const fs::path& dir) { return fs::is_empty(dir); }

// A process has ended: it is gone, or a zombie that nobody has reaped yet.
bool processEnded(pid_t pid) {
  // A killed child stays in /proc until its parent reaps it, so looking for the directory alone
  // could wait on a process that is already dead. The State line settles it.
  std::string status;
  try {
    status = readFile("/proc/" + std::to_string(pid) + "/status");
  } catch (const std::exception&) {
    return true;
  }
  // The Z must stand before the end of the State line. "State:\tZ (zombie)\n" counts as ended;
  // with "State:\tS (sleeping)\n" a Z is found on a later line or not at all (npos), and neither
  // is less than the position of the newline.
  const std::size_t state = status.find("State:");
  return state == std::string::npos || status.find('Z', state) < status.find('\n', state);
}

// The cleaner of a running oblimaru-edit, which removes its temporary file
// when it ends however it ends: its child that leads a session of its own.
// -1 when it has none.
pid_t cleanerOf(pid_t edit) {
  // Scans every numeric name in /proc, since a process has no direct list of its children here.
  // The edit must still be alive: once it dies its children get another parent and the match on
  // the parent's pid fails.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = readFile(entry.path() / "stat");
    } catch (const std::exception&) {
      continue;  // gone meanwhile
    }
    // pid (comm) state ppid pgrp session ...
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    // Reading starts after the last ')' because the command name may itself hold blanks and
    // parentheses. For "412 (a b) S 400 412 412" this gives state S, parent 400, group 412 and
    // session 412, so 412 is the cleaner of edit 400.
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    const pid_t pid = std::stoi(name);
    if (parent == edit && session == pid) return pid;
  }
  return -1;
}

// One edit in a tmux pane: the file, the editor script, a private TMPDIR, and
// the program's pid and exit status in files of the directory.
class EditPane {
 public:
  // The editor script first records its own pid through an absolute path, then runs the body in
  // the same shell. A body that ends in exec therefore keeps the recorded pid, as the vi test
  // does.
  explicit EditPane(const std::string& editorBody)
      : editor_(
            writeScript(files.dir / "editor.sh",
                        "echo $$ > '" + (files.dir / "editor.pid").string() + "'\n" + editorBody)),
        tmux_(100, 30, {"EDITOR=" + editor_.string(), "VISUAL=", "TMPDIR=" + tmp().string()}) {
    fs::create_directory(tmp());
  }

  // Declared before editor_ and tmux_, whose initializers write into this directory and call
  // tmp(). Members are destroyed in reverse, so the directory also outlives the terminal session
  // that works in it.
  RunFiles files;
  fs::path tmp() const { return files.dir / "tmp"; }
  TmuxSession& tmux() { return tmux_; }

  // Types the command into the pane's shell and returns at once; status(), pidOf() and shows() do
  // the waiting. For a second start in the same pane status.txt must be removed first, or status()
  // returns the exit status of the earlier run.
  void start() {
    // A clean screen, so that what is waited for is this run's.
    tmux_.tmux("send-keys -R -t main");
    tmux_.tmux("clear-history -t main");
    const std::string dir = files.dir.path().string();
    // The inner sh writes its pid and then execs the program, so edit.pid is the pid of
    // oblimaru-edit itself and a signal sent there reaches it, not a wrapper. The outer shell
    // survives such a signal and still writes the status.
    tmux_.typeLine("cd " + shellQuote(dir) + " && sh -c 'echo $$ > edit.pid; exec " +
                   OBLIMARU_EDIT_PROGRAM + " daily.env'; echo \"status=$?\" > status.txt");
  }
  // The exit status once the program has ended, -1 if it does not.
  int status() {
    const fs::path file = files.dir / "status.txt";
    // The redirection creates the file before echo fills it, so existence is not enough: the size
    // must be above zero too.
    if (!waitUntil([&] { return fs::exists(file) && fs::file_size(file) > 0; }, kWait)) return -1;
    // Skips the seven characters of "status=". From "status=1\n" stoi gets "1\n" and returns 1; a
    // program killed by a signal shows as a number above 128.
    return std::stoi(readFile(file).substr(7));
  }
  // Takes "editor" or "edit", matching the pid files that the editor script and start() write.
  // Returns -1 on a timeout, so callers check for a value above zero before they pass it to kill,
  // where -1 would address every process they may signal.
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
  // The grep for the whole line makes the script repeatable: when the user answers "e" and the
  // editor runs a second time, the line is not added twice. The line goes between single quotes,
  // so it must not contain one. It ends in LF, as the text given to the editor does.
  return "grep -qxF '" + line + "' \"$1\" || printf '%s\\n' '" + line + "' >> \"$1\"\n";
}
// ... and waits, as a user does, until told to go on.
const std::string kWaitForGo = "while [ ! -f go ]; do sleep 0.05; done\n";

// A run of oblimaru in the launch-first mode whose one command waits for a
// file to appear: it holds the file's lock until released.
class SlowRun {
 public:
  // Returns once the command is running, with the run itself left on another thread. The files
  // must outlive this object, which keeps a reference to them, and the log must not exist
  // beforehand, or the wait below would end before the lock is held.
  SlowRun(RunFiles& files, const std::string& time) : files_(files) {
    // The log line comes before the loop, so the log's appearance means that the interpreter has
    // started and is now held back by the missing release file.
    interpreter_ = writeScript(files.dir / "slow-interpreter.sh",
                               "echo \"$*\" >> '" + files.log.string() + "'\nwhile [ ! -f '" +
                                   release().string() + "' ]; do sleep 0.05; done\n");
    RunOptions options;
    options.args = {files.env.string()};
    options.env = withComspec(interpreter_);
    options.fakeTime = time;
    options.timeout = 60s;
    // The options are captured by value because this constructor returns, and its local variables
    // end, while the run is still going.
    run_ = std::async(std::launch::async, [options] { return runProgram(options); });
    // The lock is held once its command has started.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(files.log); }, kWait))
        << "the run never launched";
  }
  // A future from std::async waits for its thread when destroyed. Releasing the command here keeps
  // a test that returned early on a failed ASSERT from hanging until the run's timeout.
  ~SlowRun() { finish(); }
  RunResult finish() {
    // May be called twice, as it is when a test finishes the run and the destructor follows.
    // Writing the release file again changes nothing, and after the first get() the future is no
    // longer valid, so the second call returns an empty result.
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

// Follows one entry through both encodings: UTF-8 in the editor, Shift-JIS with CR LF in the file,
// and UTF-8 again in the argument that the interpreter receives.
TEST(EditFlowTest, AnEntryTypedInUtf8ReachesTheFileInShiftJisAndRunsTheNextDay) {
  EditPane pane(appendLine("*,echo 今日は月曜"));
  writeFile(pane.files.env, kHeader);
  pane.start();
  ASSERT_EQ(pane.status(), 0) << pane.tmux().capture();
  EXPECT_TRUE(pane.shows("daily.env written"));
  EXPECT_EQ(readFile(pane.files.env), kHeader + sjis("*,echo 今日は月曜") + "\r\n");
  // The cleaner is a separate process, so the removal of the temporary file is waited for rather
  // than looked at once.
  EXPECT_TRUE(waitUntil([&] { return emptyDirectory(pane.tmp()); }, kWait))
      << "a temporary file is left";

  // The edit left field 1 at 2026-12-21. At 08:00 on the 22nd that date is past and hour 8 has
  // reached the earliest hour 07, so the entry is due and the run records the new date.
  RunOptions nextDay;
  nextDay.args = {pane.files.env.string()};
  nextDay.env = withComspec(pane.files.interpreter);
  nextDay.env.insert(nextDay.env.end(), {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
  nextDay.fakeTime = "2026-12-22 08:00:00";
  runProgram(nextDay);
  EXPECT_EQ(pane.files.calls(), "-c|echo 今日は月曜\n");
  EXPECT_TRUE(readFile(pane.files.env).starts_with("2026-12-22\r\n"));
}

// Covers an editor that takes over the terminal and reads keys, which the scripted ones do not.
// The expected file shows that the untouched line keeps its bytes and the new one is converted.
TEST(EditFlowTest, ARealViDrivenByKeys) {
  // vi without the user's settings; its swap file, its own, goes with it.
  EditPane pane("exec vi -u NONE -i NONE \"$1\"\n");
  writeFile(pane.files.env, kHeader + "*,echo a\r\n");
  pane.start();
  // The keys may go only once vi has drawn the file; sent earlier, they could reach whatever reads
  // the terminal before vi does. G then moves to the last line and o opens a new one below it.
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

// The marker file steers the two passes. On the first it is missing, so the script creates it and
// turns 07 into 7, which brings the error. After "e" it exists, so 7 becomes 07 and the text
// equals the old one again.
TEST(EditFlowTest, AOneDigitHourGetsTheErrorAndTheQuestion) {
  // The first save writes hour 7; edited again, the script makes it 07.
  EditPane pane(
      "if [ -f fixed-once ]; then sed -i 's/^7$/07/' \"$1\"; else touch fixed-once; "
      "sed -i 's/^07$/7/' \"$1\"; fi\n");
  const std::string old = kHeader + "*,echo a\r\n";
  writeFile(pane.files.env, old);
  // Taken before the first start, so the comparison at the end covers both the edit that changed
  // nothing and the one that was discarded.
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
  // Both leftovers of the first start must go: without the marker the script breaks the hour
  // again, and without the old status the wait below is for this run's exit.
  fs::remove(pane.files.dir / "status.txt");
  pane.start();
  ASSERT_TRUE(pane.shows("(d)iscard:"));
  pane.tmux().typeLine("d");
  EXPECT_EQ(pane.status(), 1);
  EXPECT_EQ(readFile(pane.files.env), old);
  struct stat after;
  ASSERT_EQ(::stat(pane.files.env.c_str(), &after), 0);
  // Equal content would not tell a file rewritten with the same bytes from one left alone. The
  // same inode rules out a replacement by rename, and the modification time a write in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(emptyDirectory(pane.tmp()));
}

// The order matters: the run takes the lock on a file dated the 20th, the edit finishes its text
// from that version and waits, and then the run records the 21st. Writing the edited text as it
// stood would bring back the 20th and make the day run again.
TEST(EditFlowTest, ARunHoldingTheLockMakesTheEditWaitAndItsDateIsNotOverwritten) {
  EditPane pane(appendLine("*,echo added"));
  writeFile(pane.files.env, "2026-12-20\r\n00\r\n*,wait\r\n");
  SlowRun run(pane.files, "2026-12-21 08:00:00");
  pane.start();
  ASSERT_TRUE(pane.shows("holds its lock; waiting for it to end")) << pane.tmux().capture();
  // Neither side has written yet: the run is still inside its command, and the edit waits for the
  // lock.
  EXPECT_EQ(readFile(pane.files.env), "2026-12-20\r\n00\r\n*,wait\r\n") << "written while held";
  run.finish();  // the run records 2026-12-21 and lets go
  ASSERT_TRUE(pane.shows("changed since it was opened")) << pane.tmux().capture();
  EXPECT_TRUE(pane.shows("-2026-12-20"));
  EXPECT_TRUE(pane.shows("+2026-12-21"));
  EXPECT_EQ(readFile(pane.files.env), "2026-12-21\r\n00\r\n*,wait\r\n") << "not overwritten";
  ASSERT_TRUE(pane.shows("(d)iscard:"));
  // Editing again runs the script a second time. The final file has both changes, the run's date
  // and the added line, with that line there once because the script looks for it first.
  pane.tmux().typeLine("e");
  ASSERT_EQ(pane.status(), 0) << pane.tmux().capture();
  EXPECT_EQ(readFile(pane.files.env), "2026-12-21\r\n00\r\n*,wait\r\n*,echo added\r\n");
}

// Giving up ends the edit with status 1 while the run goes on. The file is compared after
// run.finish(), since the run still has its own date to record.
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
  // Looked at without a wait, unlike after a kill: a program that ends by itself waits for its
  // cleaner first.
  EXPECT_TRUE(emptyDirectory(pane.tmp()));
}

// Each case brings the program to one point, kills the editor or the program there, and then
// checks the exit status, TMPDIR and the environment file. A new EditPane per case gives each one
// its own directory, pid files and terminal.
TEST(EditFlowTest, AKillAtAnyPointLeavesTheFileAndNoTemporaryFile) {
  // Each point is reached by a different script: InEditor by one that waits for "go", AtQuestion
  // by one that turns hour 00 into the faulty 7, WaitingForLock by a valid change made while a
  // SlowRun holds the file.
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
    // An editor killed while it waits has made its change and said so: one
    // still to make it would make the file again after the cleaner's end.
    EditPane pane(c.point == Point::AtQuestion
                      ? "sed -i 's/^00$/7/' \"$1\"\n"
                      : appendLine("*,echo added") +
                            (inEditor ? "touch edited\n" + kWaitForGo : ""));
    const std::string old = "2026-12-20\r\n00\r\n*,wait\r\n";
    writeFile(pane.files.env, old);
    // Declared after the pane so that it is destroyed before it: the run has to be released and
    // ended while the directory with its files still exists.
    std::optional<SlowRun> run;
    if (c.point == Point::WaitingForLock) run.emplace(pane.files, "2026-12-21 08:00:00");
    pane.start();
    pid_t editor = -1;
    if (inEditor) {
      // The script touches "edited" after its change and before it waits, so from here on the
      // editor writes nothing more to the temporary file.
      ASSERT_TRUE(waitUntil([&] { return fs::exists(pane.files.dir / "edited"); }, kWait))
          << pane.tmux().capture();
      editor = pane.pidOf("editor");
      ASSERT_GT(editor, 0);
    } else {
      ASSERT_TRUE(pane.shows(c.point == Point::AtQuestion ? "(d)iscard:" : "gives up"))
          << pane.tmux().capture();
    }
    const pid_t victim = pane.pidOf(c.victim);
    ASSERT_GT(victim, 0);
    // While the editor runs, the cleaner exists; what the test waits for
    // below is its end.
    const pid_t cleaner = inEditor ? cleanerOf(pane.pidOf("edit")) : -1;
    // The cleaner's pid has to be known before the signal goes out: it is found by its parent, and
    // a killed oblimaru-edit is no longer that parent.
    if (inEditor) {
      ASSERT_GT(cleaner, 0) << "no cleaner while the editor runs";
    }
    ASSERT_EQ(::kill(victim, c.signal), 0);
    EXPECT_NE(pane.status(), 0) << pane.tmux().capture();
    // Where the editor is the victim, the program survives to report it. In the other cases the
    // program itself is hit, so no such message is looked for.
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
      // A last resort after the failed wait, so that a stuck script does not keep polling after
      // the test has ended.
      if (!processEnded(editor)) ::kill(editor, SIGKILL);
    }
    if (inEditor) {
      EXPECT_TRUE(waitUntil([&] { return processEnded(cleaner); }, kWait))
          << "the cleaner is still running";
    }
    // The program has ended and so has its cleaner: nothing may be left.
    EXPECT_TRUE(emptyDirectory(pane.tmp()))
        << "left in TMPDIR: " << fs::directory_iterator(pane.tmp())->path();
    // The run is ended before the file is read, since its date is written only after its command
    // returns. With a run the expected date is therefore the 21st; without one the file must be as
    // it was.
    if (run) run->finish();
    const std::string expected = run ? "2026-12-21\r\n00\r\n*,wait\r\n" : old;
    EXPECT_EQ(readFile(pane.files.env), expected);
    EXPECT_FALSE(fs::exists(pane.files.dir / "daily.env.bak"));
  }
}

// These runs have no terminal to ask on, so whatever would need an answer must end in a refusal
// with the file unchanged, while an edit that raises no question is still written.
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
  // The same three lines in the two forms that matter here: Shift-JIS with CR LF, which is
  // accepted, and UTF-8 with LF alone, which needs --repair. Listed with -l, the first gives
  // exactly the second.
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
    // Each case starts from its own file or from none. The error is dropped because the file may
    // be missing already, as after a case that wrote none.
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
    // An empty "out" is compared only when the status is not zero: a refusal must print nothing on
    // standard output. For a success it means that the output is not checked, as in the last case.
    if (!c.out.empty() || c.status != 0) {
      EXPECT_EQ(result.out, c.out);
    }
    // An empty errHas is found at position 0 of any text, so the cases that expect no particular
    // message pass here.
    EXPECT_NE(result.err.find(c.errHas), std::string::npos) << result.err;
    if (c.file) {
      // The cases that change the file do so through the one editor script, so the expected result
      // is the old content plus its line, now ended by CR LF.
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
  // The names are written as split literals because a \x escape takes every hex digit after it:
  // "\x07b" would be one escape, not BEL followed by the letter b.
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
    // Both streams are searched for the raw pieces, since a terminal shows both. The expected
    // messages hold the same bytes spelled out, such as \x1b for ESC, and these do not match.
    for (const std::string_view raw : {"\x1B]", "\x07", "b\nc.env", "\xC2\x9B", "\x93\xFA"}) {
      EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
    }
  }
}

// The expected content shows what the editor is given when there is no file: the date 1980-01-01
// and hour 00, to which the script adds its line. The date lies in the past and the hour is the
// lowest, so the new entry is due at the next run.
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
  // The mask takes in the set-id and sticky bits as well as the nine permission bits, so the mode
  // must be exactly read and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The environment of a run of oblimaru-edit without a terminal.
RunOptions editOptions(const RunFiles& files, const fs::path& editor, const fs::path& tmp) {
  // The working directory is that of the files, so tests can name the file as plain "daily.env"
  // and messages show it that way. The temporary directory is a parameter because some tests check
  // that it ends up empty and need one of their own.
  RunOptions options;
  options.cwd = files.dir.path();
  options.env = {"EDITOR=" + editor.string(), "VISUAL=", "LANG=C.UTF-8", "TMPDIR=" + tmp.string()};
  // LC_ALL and LC_MESSAGES outrank LANG when the message language is chosen. Left over from the
  // environment of the test run, they would change the language that the expected texts are
  // written in.
  options.unsetEnv = {"LC_ALL", "LC_MESSAGES"};
  return options;
}

// Each script puts something else at the path where the program will look for the edited text. The
// program has to notice this before it reads: opening a FIFO for reading blocks without a writer,
// and /dev/zero has no end.
TEST(EditFlowTest, WhatTheEditorLeavesAtTheTemporaryPathIsReadOnlyAsARegularFile) {
  RunFiles files;
  const fs::path tmp = files.dir / "tmp";
  fs::create_directory(tmp);
  // A file only its owner may read: root's, where the tests run as root.
  const fs::path secret = files.dir / "secret";
  // The word SECRET makes a leak visible: if the link were followed, lines of this file could turn
  // up in an error message about the text, which the search of both streams below would find.
  writeFile(secret, "root:SECRET-HASH:20000:0:99999:7:::\ndaemon:*:20000:0:99999:7:::\n");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* why;
    std::string editor;  // what the editor does to the file "$1"
    std::string errHas;
  };
  // The last case is just past the limit: 300M is 314572800 bytes and the bound is 268435456,
  // which is 256 MiB. truncate makes a sparse file, so the size costs next to no disk space.
  const Case cases[] = {
      {"a FIFO", "rm -f \"$1\" && mkfifo \"$1\"\n", "left a FIFO at"},
      {"a link to /dev/zero", "rm -f \"$1\" && ln -s /dev/zero \"$1\"\n", "left a symbolic link"},
      {"a link to a file only its owner may read",
       "rm -f \"$1\" && ln -s '" + secret.string() + "' \"$1\"\n", "left a symbolic link"},
      {"a directory", "rm -f \"$1\" && mkdir \"$1\"\n", "left a directory at"},
      {"a file past the bound", "truncate -s 300M \"$1\"\n", "larger than 268435456 bytes"},
  };
  const std::string old = kHeader + "*,echo a\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    writeFile(files.env, old);
    const fs::path editor = writeScript(files.dir / "editor.sh", c.editor);
    const RunResult result =
        runCommand({OBLIMARU_EDIT_PROGRAM, "daily.env"}, editOptions(files, editor, tmp));
    EXPECT_FALSE(result.timedOut) << "it hung";
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find(c.errHas), std::string::npos) << result.err;
    EXPECT_EQ((result.out + result.err).find("SECRET"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(files.env), old);
    // The program waits for its cleaner before it ends.
    EXPECT_TRUE(emptyDirectory(tmp)) << "left in TMPDIR: " << fs::directory_iterator(tmp)->path();
    std::error_code ignored;
    // Made anew for each case, so that something left behind by one failure does not make the
    // following cases fail too.
    fs::remove_all(tmp, ignored);
    fs::create_directory(tmp);
  }
}

// Goes through the three ways an empty save can end: refused by a bare Enter, confirmed with "y",
// and refused without a question because there is no terminal. A confirmed one leaves a file of
// zero bytes, without even the header.
TEST(EditFlowTest, AnEmptySaveIsAskedAboutAndNotWrittenByDefault) {
  EditPane pane(": > \"$1\"\n");
  const std::string old = kHeader + "*,echo a\r\n";
  writeFile(pane.files.env, old);
  pane.start();
  ASSERT_TRUE(pane.shows("write an empty file? [y/N]")) << pane.tmux().capture();
  pane.tmux().typeLine("");  // Enter alone: no
  EXPECT_EQ(pane.status(), 1) << pane.tmux().capture();
  EXPECT_EQ(readFile(pane.files.env), old);

  // The status of the first start must go before the second, or the wait for 0 below would read
  // the old 1.
  fs::remove(pane.files.dir / "status.txt");
  pane.start();
  ASSERT_TRUE(pane.shows("write an empty file? [y/N]")) << pane.tmux().capture();
  pane.tmux().typeLine("y");
  EXPECT_EQ(pane.status(), 0) << pane.tmux().capture();
  EXPECT_EQ(readFile(pane.files.env), "");
  EXPECT_TRUE(emptyDirectory(pane.tmp()));

  // Without a terminal to ask on, nothing is written.
  writeFile(pane.files.env, old);
  // The file was emptied by the "y" above and has just been restored, so the last comparison can
  // tell a refusal from another empty write.
  const fs::path editor = writeScript(pane.files.dir / "empty.sh", ": > \"$1\"\n");
  const RunResult result =
      runCommand({OBLIMARU_EDIT_PROGRAM, "daily.env"}, editOptions(pane.files, editor, pane.tmp()));
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_NE(result.err.find("the editor saved an empty text"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(pane.files.env), old);
}

// Two different checks find something in the same text. If the first stopped the second, the user
// would have to fix, save and edit again just to learn of the other error.
TEST(EditFlowTest, OneSaveReportsEveryKindOfFindingAtOnce) {
  RunFiles files;
  // An hour of one digit (the checker's error) and a character that has no
  // Shift-JIS form (the encoding's), in one save.
  const fs::path editor = writeScript(
      files.dir / "editor.sh",
      "sed -i 's/^07$/7/' \"$1\" && printf '*,echo \\360\\237\\230\\200\\n' >> \"$1\"\n");
  const std::string old = kHeader + "*,echo a\r\n";
  writeFile(files.env, old);
  const RunResult result = runCommand({OBLIMARU_EDIT_PROGRAM, "daily.env"},
                                      editOptions(files, editor, files.dir.path()));
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_NE(result.err.find("daily.env:2:1: error: the hour text"), std::string::npos)
      << result.err;
  // The added line is the fourth, after two header lines and one entry, and its first seven bytes
  // are "*,echo ", so the character is at column 8. The printf octal codes are its four UTF-8
  // bytes, kept out of the source as such.
  EXPECT_NE(result.err.find("daily.env:4:8: error: the character"), std::string::npos)
      << result.err;
  EXPECT_EQ(readFile(files.env), old);
}

// The script makes the hour faulty, so every case that edits ends in an error message and an
// unchanged file. The table then varies the locale variables and checks which language comes out.
TEST(EditFlowTest, TheMessagesFollowTheLocalesLanguage) {
  RunFiles files;
  const fs::path editor = writeScript(files.dir / "editor.sh", "sed -i 's/^07$/7/' \"$1\"\n");
  struct Case {
    const char* why;
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string has;  // in standard output and error
  };
  const Case cases[] = {
      {"LANG Japanese",
       {"LANG=ja_JP.UTF-8"},
       {"daily.env"},
       "daily.env:2:1: error: 時刻 \"7\" が 2 バイトに足りません"},
      {"the fix line too", {"LANG=ja_JP.UTF-8"}, {"daily.env"}, "\n    直し方: "},
      {"and the end", {"LANG=ja_JP.UTF-8"}, {"daily.env"}, "daily.env は変更していません"},
      {"LC_MESSAGES before LANG",
       {"LANG=C.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"},
       {"daily.env"},
       "error: 時刻"},
      {"LC_ALL before both",
       {"LANG=ja_JP.UTF-8", "LC_ALL=C.UTF-8"},
       {"daily.env"},
       "daily.env:2:1: error: the hour text \"7\""},
      {"English otherwise", {"LANG=C.UTF-8"}, {"daily.env"}, "daily.env not changed"},
      {"the help", {"LANG=ja_JP.UTF-8"}, {"--help"}, "使い方: oblimaru-edit [--repair] ファイル"},
      {"a refusal of --again",
       {"LANG=ja_JP.UTF-8"},
       {"--again", "daily.env"},
       "1 行目は今日の日付"},
  };
  const std::string old = "2026-12-20\r\n07\r\n*,echo a\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    writeFile(files.env, old);
    RunOptions options = editOptions(files, editor, files.dir.path());
    // The case brings its own LANG, and two entries for one variable would leave it open which one
    // counts. LC_ALL and LC_MESSAGES are still in unsetEnv, so the cases that set them rely on env
    // being applied after the unsetting.
    std::erase_if(options.env, [](const std::string& e) { return e.starts_with("LANG="); });
    options.env.insert(options.env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> argv = {OBLIMARU_EDIT_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult result = runCommand(argv, options);
    EXPECT_NE((result.out + result.err).find(c.has), std::string::npos) << result.out << result.err;
    EXPECT_EQ(readFile(files.env), old);
  }
}

// Runs the program twice with the same options and --again in between. The first run does nothing
// because field 1 is already the faked date; the second finds the 20th there and does the day's
// work.
TEST(EditFlowTest, AgainUndoesTodaysRecordSoTheNextRunDoesTheDay) {
  RunFiles files;
  // Kept in one string to compare everything after field 1 byte for byte, including the Shift-JIS
  // entry and the 0x1A at the end.
  const std::string rest = "07\r\n*,echo again\r\n" + sjis("火,*,echo 火曜") + "\r\n\x1A";
  writeFile(files.env, "2026-12-21\r\n" + rest);
  RunOptions run;
  run.args = {files.env.string()};
  run.env = withComspec(files.interpreter);
  run.fakeTime = "2026-12-21 09:00:00";
  runProgram(run);
  ASSERT_EQ(files.calls(), "") << "today is recorded: a quiet run";

  RunOptions again;
  again.cwd = files.dir.path();
  again.env = {"LANG=C.UTF-8"};
  again.unsetEnv = {"LC_ALL", "LC_MESSAGES"};
  again.fakeTime = "2026-12-21 09:00:00";
  const RunResult result = runCommand({OBLIMARU_EDIT_PROGRAM, "--again", "daily.env"}, again);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE((result.out + result.err).find("the next run at or after the earliest hour 7"),
            std::string::npos)
      << result.out << result.err;
  EXPECT_EQ(readFile(files.env), "2026-12-20\r\n" + rest) << "field 1 alone changed";
  EXPECT_FALSE(fs::exists(files.dir / "daily.env.bak"));

  runProgram(run);
  // At 09:00 the hour 07 has passed, so the "*" entry runs. The 火 entry is for Tuesday and
  // 2026-12-21 is a Monday, so it stays out of the log.
  EXPECT_EQ(files.calls(), "-c|echo again\n");
  EXPECT_TRUE(readFile(files.env).starts_with("2026-12-21\r\n"));
}

// The clock is fixed at 2026-12-21, and the date in field 1 decides. The two accepted forms show
// that the rest of the line stays, as ",07" does, while quotes around the date are dropped.
TEST(EditFlowTest, AgainWritesNothingUnlessFieldOneIsToday) {
  RunFiles files;
  struct Case {
    const char* why;
    std::optional<std::string> file;
    int status;
    std::optional<std::string> after;  // the file afterwards
    std::string has;
  };
  const Case cases[] = {
      {"field 2 on line 1", "2026-12-21,07\r\n*,echo a\r\n", 0, "2026-12-20,07\r\n*,echo a\r\n",
       "2026-12-20"},
      {"quoted", "\"2026-12-21\"\r\n07\r\n", 0, "2026-12-20\r\n07\r\n", "2026-12-20"},
      {"an LF-only file", "2026-12-21\n07\n*,echo a\n", 1, "2026-12-21\n07\n*,echo a\n",
       "`oblimaru-edit --repair daily.env`"},
      {"yesterday's date", "2026-12-20\r\n07\r\n", 1, "2026-12-20\r\n07\r\n",
       "not today's date 2026-12-21"},
      {"no file", std::nullopt, 1, std::nullopt, "no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::error_code ignored;
    fs::remove(files.env, ignored);
    if (c.file) writeFile(files.env, *c.file);
    RunOptions options;
    options.cwd = files.dir.path();
    options.env = {"LANG=C.UTF-8"};
    options.unsetEnv = {"LC_ALL", "LC_MESSAGES"};
    options.fakeTime = "2026-12-21 09:00:00";
    const RunResult result = runCommand({OBLIMARU_EDIT_PROGRAM, "--again", "daily.env"}, options);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    EXPECT_NE((result.out + result.err).find(c.has), std::string::npos) << result.err;
    // An empty "after" means that there must be no file: --again on a missing one must not create
    // it.
    if (c.after) {
      EXPECT_EQ(readFile(files.env), *c.after);
    } else {
      EXPECT_FALSE(fs::exists(files.env));
    }
    EXPECT_FALSE(fs::exists(files.dir / "daily.env.bak"));
  }
}

// The lock is held by flock from the command line rather than by a run of oblimaru, so the file
// stays as written and field 1 is still today. The held lock is then the one reason left to
// refuse.
TEST(EditFlowTest, AgainNeverWaitsForALockThatIsHeld) {
  RunFiles files;
  const std::string recorded = "2026-12-21\r\n07\r\n*,echo a\r\n";
  writeFile(files.env, recorded);
  const fs::path locked = files.dir / "locked", release = files.dir / "release";
  // The thread uses the paths by reference. They are declared before the future, whose destructor
  // waits for the thread, so they still exist for as long as it needs them.
  auto holder = std::async(std::launch::async, [&] {
    RunOptions options;
    options.timeout = 60s;
    return runCommand({"flock", files.env.string(), "sh", "-c",
                       "touch '" + locked.string() + "'; while [ ! -f '" + release.string() +
                           "' ]; do sleep 0.05; done"},
                      options);
  });
  // flock starts its command after it has taken the lock, so the touched file proves that the lock
  // is held.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(locked); }, kWait)) << "flock never held it";
  RunOptions options;
  options.cwd = files.dir.path();
  options.env = {"LANG=C.UTF-8"};
  options.unsetEnv = {"LC_ALL", "LC_MESSAGES"};
  options.fakeTime = "2026-12-21 09:00:00";
  const RunResult result = runCommand({OBLIMARU_EDIT_PROGRAM, "--again", "daily.env"}, options);
  // Released before the checks so that the holder can end; holder.get() below would otherwise wait
  // until the 60 second timeout.
  writeFile(release, "");
  EXPECT_FALSE(result.timedOut) << "it waited";
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_NE(result.err.find("holds its lock now"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(files.env), recorded);
  EXPECT_EQ(holder.get().exitStatus, 0);
}

// The blank in the file name makes the quoting matter: pasted without quotes, the shell would pass
// two names. The repaired file must then be accepted by the same --again that refused it.
TEST(EditFlowTest, TheRepairThatAgainSuggestsCanBePastedAsItIs) {
  RunFiles files;
  const fs::path env = files.dir / "my daily.env";
  writeFile(env, "2026-12-21\n07\n*,echo a\n");  // LF-only: field 1 takes the hour
  RunOptions options;
  options.cwd = files.dir.path();
  // "true" as the editor ends with success and changes nothing, so whatever differs in the file
  // afterwards comes from --repair itself.
  options.env = {"LANG=C.UTF-8", "EDITOR=true", "VISUAL=", "TMPDIR=" + files.dir.path().string()};
  options.unsetEnv = {"LC_ALL", "LC_MESSAGES"};
  options.fakeTime = "2026-12-21 09:00:00";
  const RunResult refused = runCommand({OBLIMARU_EDIT_PROGRAM, "--again", "my daily.env"}, options);
  ASSERT_EQ(refused.exitStatus, 1) << refused.err;
  // The suggestion between backquotes, with the program's own path for its name.
  const std::size_t open = refused.err.find("`oblimaru-edit ");
  ASSERT_NE(open, std::string::npos) << refused.err;
  // The search starts one past the opening backquote, or it would find that one again. The text
  // between the two is then close - open - 1 characters long.
  const std::size_t close = refused.err.find('`', open + 1);
  ASSERT_NE(close, std::string::npos);
  const std::string suggestion = refused.err.substr(open + 1, close - open - 1);
  EXPECT_EQ(suggestion, "oblimaru-edit --repair 'my daily.env'");
  // Swaps the bare program name for the path of the program under test, which need not be on the
  // PATH, and keeps the options and the quoted name exactly as printed.
  const std::string pasted =
      std::string(OBLIMARU_EDIT_PROGRAM) + suggestion.substr(std::string("oblimaru-edit").size());
  const RunResult repaired = runCommand({"/bin/sh", "-c", pasted}, options);
  ASSERT_EQ(repaired.exitStatus, 0) << repaired.err;
  EXPECT_EQ(readFile(env), "2026-12-21\r\n07\r\n*,echo a\r\n");
  EXPECT_EQ(runCommand({OBLIMARU_EDIT_PROGRAM, "--again", "my daily.env"}, options).exitStatus, 0);
  EXPECT_EQ(readFile(env), "2026-12-20\r\n07\r\n*,echo a\r\n");
}

// EUC-JP text as UTF-8, for reading what a Japanese EUC-JP terminal shows.
std::string eucJpToUtf8(const std::string& euc) {
  // Failures come back as short texts in parentheses instead of an exception. The caller's
  // searches then fail, and the message it prints tells why.
  iconv_t cd = ::iconv_open("UTF-8", "EUC-JP");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(no iconv)";
  // Room for the worst case, since iconv stops when the output is full: a character of two bytes
  // in EUC-JP takes up to three in UTF-8, and ASCII stays at one byte.
  std::string out(euc.size() * 3 + 16, '\0');
  char* in = const_cast<char*>(euc.data());
  std::size_t inLeft = euc.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
  ::iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return "(not EUC-JP)";
  // iconv lowers outLeft by what it writes, so the difference is the length used. With 10 bytes of
  // input the buffer has 46; if 31 are left, the text is 15 bytes long.
  out.resize(out.size() - outLeft);
  return out;
}

// The raw bytes of standard error are converted as EUC-JP before they are compared. Messages
// written in UTF-8 would fail that conversion or come out as other characters, so a match proves
// the encoding as well as the wording.
TEST(EditFlowTest, UnderAJapaneseEucJpLocaleTheMessagesAreInEucJp) {
  RunFiles files;
  const fs::path editor = writeScript(files.dir / "editor.sh", "sed -i 's/^07$/7/' \"$1\"\n");
  const std::string old = "2026-12-20\r\n07\r\n*,echo a\r\n";
  writeFile(files.env, old);
  RunOptions options = editOptions(files, editor, files.dir.path());
  std::erase_if(options.env, [](const std::string& e) { return e.starts_with("LANG="); });
  options.env.push_back("LANG=ja_JP.eucJP");
  const RunResult result = runCommand({OBLIMARU_EDIT_PROGRAM, "daily.env"}, options);
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  const std::string shown = eucJpToUtf8(result.err);
  EXPECT_NE(shown.find("daily.env:2:1: error: 時刻 \"7\" が 2 バイトに足りません"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("    直し方: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("daily.env は変更していません"), std::string::npos) << shown;
  EXPECT_EQ(readFile(files.env), old);
}

// The two refusals leave both the file and the directory's mode as they were, so they can run one
// after the other. The suggested command is then run, and the same edit succeeds.
TEST(EditFlowTest, AsRootAFileOthersMayChangeIsRefusedInTheLocalesLanguageWithAFixToPaste) {
  if (::geteuid() != 0) GTEST_SKIP() << "the refusal is root's";
  RunFiles files;
  const fs::path day = files.dir / "my day";
  fs::create_directory(day);
  fs::permissions(day, fs::perms::all);  // others may write: a blank in its name too
  const fs::path env = day / "daily.env";
  writeFile(env, kHeader);
  const fs::path editor = writeScript(files.dir / "editor.sh", appendLine("*,echo added"));
  RunOptions options = editOptions(files, editor, files.dir.path());
  // The expected form in both the reason and the fix: the path in single quotes, because of the
  // blank in "my day".
  const std::string shownDay = "'" + day.string() + "'";
  struct Case {
    const char* lang;
    std::string reason, fix;
  };
  const Case cases[] = {
      {"LANG=C.UTF-8", shownDay + " is writable by others", "  fix: chmod go-w " + shownDay},
      {"LANG=ja_JP.UTF-8", shownDay + " はだれでも書き込めます",
       "  直し方: chmod go-w " + shownDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    RunOptions o = options;
    std::erase_if(o.env, [](const std::string& e) { return e.starts_with("LANG="); });
    o.env.push_back(c.lang);
    const RunResult refused = runCommand({OBLIMARU_EDIT_PROGRAM, env.string()}, o);
    EXPECT_EQ(refused.exitStatus, 3) << refused.err;
    EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
    // The newline is part of the search, so the line must end with the command. Anything printed
    // after it would be pasted into the shell too.
    EXPECT_NE(refused.err.find(c.fix + "\n"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(env), kHeader);
  }
  // The fix line pasted into a shell as it stands, then the edit goes ahead.
  const std::string fix = cases[0].fix.substr(std::string("  fix: ").size());
  // Cutting off the "  fix: " label leaves chmod go-w and the quoted path. That takes the mode
  // from 0777 to 0755, after which others can no longer write there.
  ASSERT_EQ(runCommand({"/bin/sh", "-c", fix}, options).exitStatus, 0);
  const RunResult edited = runCommand({OBLIMARU_EDIT_PROGRAM, env.string()}, options);
  EXPECT_EQ(edited.exitStatus, 0) << edited.err;
  EXPECT_EQ(readFile(env), kHeader + "*,echo added\r\n");
}

// The narrowest moment: the temporary file exists and the program has had no chance to do anything
// more. The cleaner must therefore already be able to find the file by then, or it would stay
// behind.
TEST(EditFlowTest, AKillTheMomentTheTemporaryFileIsMadeLeavesNothing) {
  RunFiles files;
  const fs::path tmp = files.dir / "tmp";
  fs::create_directory(tmp);
  const fs::path editor = writeScript(files.dir / "editor.sh", appendLine("*,echo added"));
  writeFile(files.env, kHeader);
  FaultSetup fault;
  fault.dir = tmp;
  fault.exe = "oblimaru-edit";
  fault.log = files.dir / "fault.log";
  // SIGKILL right after the file is created, before anything else is done.
  fault.rules = "create:1:KILLAFTER";
  RunOptions options = editOptions(files, editor, tmp);
  // The fault settings travel as environment variables and are added to the usual ones, so the
  // program itself runs just as in the other tests.
  const std::vector<std::string> shim = faultEnvironment(fault);
  options.env.insert(options.env.end(), shim.begin(), shim.end());
  const RunResult result = runCommand({OBLIMARU_EDIT_PROGRAM, "daily.env"}, options);
  ASSERT_TRUE(result.signaled) << result.err;
  EXPECT_EQ(result.signal, SIGKILL);
  // Proves that the kill came from the rule, after the file was created. Without this, an empty
  // TMPDIR could also mean that no temporary file was ever made.
  ASSERT_NE(readFile(*fault.log).find("KILLAFTER"), std::string::npos) << "no kill was made";
  // What removes the file is the cleaner, which outlives the kill: its end
  // is what is waited for.
  EXPECT_TRUE(waitUntil([&] { return emptyDirectory(tmp); }, kWait))
      << "left in TMPDIR: " << fs::directory_iterator(tmp)->path();
  EXPECT_EQ(readFile(files.env), kHeader);
}

}  // namespace
}  // namespace oblimaru::test
