// Helpers for black-box tests: run the built program as a user would, on real
// files in a temporary directory, with the clock set by libfaketime.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace oblimaru::test {

// The built program NAME, at BUILT (where this build made it), or in the
// folder OBLIMARU_PROGRAM_DIR names when that is set, so that the test
// programs of one build can run the programs of another (scripts/test runs
// the ci build's against the sanitizer build's). OBLIMARU_CHECK_PROGRAM and
// OBLIMARU_EDIT_PROGRAM call it (cmake/blackbox_test.cmake).
std::string builtProgram(const char* name, const char* built);

// The built oblimaru program.
std::string programPath();

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers on raw bytes.
std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);
// Puts the file `from` in the place of `to` in one step, as an editor's save
// does: rename() on POSIX; ReplaceFileW on Windows, the only way there to
// replace a file that another process holds open.
void replaceByRename(const std::filesystem::path& from, const std::filesystem::path& to);
// UTF-8 to code page 932 for writing readable test fixtures (ASCII unchanged).
std::string sjis(const std::string& utf8);
// Writes "#!/bin/sh" and body as an executable script (mode 0755) and returns its path.
std::filesystem::path writeScript(const std::filesystem::path& file, const std::string& body);
// A process's state letter in /proc (R, S, T, Z...); '\0' once it is gone.
char processState(int pid);

// The banner line as the program writes it to redirected output.
extern const std::string kRedirectedBanner;
// The 18 lines of the usage screen, readable (UTF-8).
extern const std::vector<std::string> kUsageLines;

struct RunOptions {
  std::vector<std::string> args;      // words after the program name
  std::vector<std::string> env;       // extra or replacing KEY=VALUE entries
  std::vector<std::string> unsetEnv;  // variable names removed from the environment
  std::string input;                  // bytes given on standard input (then its end)
  // Local time the run starts at, "YYYY-MM-DD hh:mm:ss" (libfaketime, clock running).
  std::optional<std::string> fakeTime;
  std::optional<std::filesystem::path> cwd;
  bool asNobody = false;  // run as uid/gid 65534 through setpriv
  std::chrono::seconds timeout{20};
};

struct RunResult {
  int exitStatus = -1;  // valid when !signaled
  bool signaled = false;
  int signal = 0;
  bool timedOut = false;
  std::string out;  // everything written to standard output
  std::string err;
};

// Runs the program with standard input and output redirected to pipes.
RunResult runProgram(const RunOptions& options);
// Runs any program (argv[0] a path or a name looked up in PATH) the same way.
RunResult runCommand(const std::vector<std::string>& argv, const RunOptions& options);

// libfaketime keeps a shared memory segment and a semaphore in /dev/shm for
// the first process of a chain that loads it, named by its id, and removes
// them when that process exits; one that is killed, or that becomes another
// program by exec (setpriv, unshare, env), leaves them, and a later process
// given the same id then fails to start ("shm_open failed: File exists").
// Removes every segment whose process is gone; runCommand calls it before and
// after each run.
void removeStaleFakeTimeSegments();

// Writes an executable script into dir that records each call's arguments, one
// call per line as the words joined by '|' ("-c|the command"), appending to
// `log`, and returns its path: the COMSPEC of black-box runs, so no entry of a
// test file ever reaches a real shell.
std::filesystem::path recordingInterpreter(const TempDir& dir, const std::filesystem::path& log);

// The environment entries that make the run use the recording interpreter.
std::vector<std::string> withComspec(const std::filesystem::path& interpreter);

// The files of one black-box day: a fresh directory, the environment file's
// path in it, and a recording interpreter with its log.
struct RunFiles {
  TempDir dir;
  std::filesystem::path env = dir / "daily.env";
  std::filesystem::path log = dir / "calls.log";
  std::filesystem::path interpreter = recordingInterpreter(dir, log);
  // What the interpreter recorded so far; empty before its first call.
  std::string calls() const;
};

}  // namespace oblimaru::test
