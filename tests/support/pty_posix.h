// A pseudo-terminal of the test's own: the test plays the terminal on the
// master side (reads everything written to it, answers cursor queries when
// told to, types keys) while a process runs on the slave side with it as its
// controlling terminal, in a session of its own.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oblimaru::test {

class Pty {
 public:
  // A cursor position as the terminal reports it, from 1.
  struct Position {
    int row = 1;
    int column = 1;
  };
  // The answer to the n-th cursor query (from 0); nullopt: stay silent.
  using CursorReply = std::function<std::optional<Position>(int query)>;
  // How long the answer to the n-th query takes (a slow link).
  using ReplyDelay = std::function<std::chrono::milliseconds(int query)>;

  // Opens the pair with the window size given; its modes then are initialModes.
  explicit Pty(int columns = 80, int rows = 25);
  // Kills and reaps what it started and has not ended.
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // From now on every cursor query ("ESC[6n") the pump reads gets reply's
  // answer, sent once delay has passed (at once without one). Without a
  // call the terminal never answers.
  void answerCursorQueries(CursorReply reply, ReplyDelay delay = {}) {
    reply_ = std::move(reply);
    delay_ = std::move(delay);
  }
  // The cursor queries read so far.
  int queries() const { return queries_; }

  // Starts argv (argv[0] a path: programPath() for the built program) with the
  // slave as standard input, output and error and as its controlling
  // terminal. The environment is the test's without LANG, LC_ALL, TERM and
  // COMSPEC, then LANG and LC_ALL C.UTF-8, TERM xterm-256color, then env's
  // "NAME=VALUE" entries.
  void spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

  struct JobOptions {
    // Standard input a pipe holding these bytes, then its end, instead of the terminal.
    std::optional<std::string> pipeInput;
    // Standard output a pipe whose reader has gone, instead of the terminal.
    bool outputToClosedPipe = false;
    // "NAME=VALUE" entries set in the job.
    std::vector<std::string> env = {"LC_ALL=C.UTF-8", "TERM=xterm"};
  };
  // Runs body in a forked job the way a shell runs one: a session leader makes
  // the job's process group the terminal's foreground and waits for it. The
  // job starts with no signal blocked; body's result is its exit status, an
  // exception ends it with 70, a signal with 128 + the signal (exitCode).
  void runJob(const std::function<int()>& body, const JobOptions& options);

  // The started program's process id, or the job's.
  pid_t job() const { return job_; }

  void send(std::string_view bytes);
  void resize(int columns, int rows);

  // Reads what arrives for the given time (one poll at the least), answers
  // the cursor queries in it, and notes the end of what it started.
  void pump(std::chrono::milliseconds time = std::chrono::milliseconds(10));
  // Pumps until done holds (true) or the timeout has passed (false).
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Pumps until the output holds text.
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout);
  // Pumps until what it started has ended, then reads all it wrote (false on timeout).
  bool waitExit(std::chrono::milliseconds timeout);

  // Everything written to the terminal so far.
  const std::string& output() const { return output_; }
  bool exited() const { return exited_; }
  // The raw wait status once exited.
  int status() const { return status_; }
  // The exit status once exited; 128 + the signal when a signal ended it.
  int exitCode() const;
  std::chrono::steady_clock::time_point startedAt() const { return started_; }

  termios modes() const;
  const termios& initialModes() const { return initial_; }
  // The bytes still waiting in the terminal's input for whatever reads it
  // next (the shell would get them). Leaves the modes as it found them.
  std::string leftoverInput();

 private:
  void reap();

  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  termios initial_{};
  CursorReply reply_;
  ReplyDelay delay_;
  // Answers not yet sent, by when they are due.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> due_;
  pid_t process_ = -1;  // what this terminal waits for: the program, or the job's leader
  pid_t job_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string output_;
  size_t scanned_ = 0;  // output_ before this holds no unanswered query
  int queries_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace oblimaru::test
