// The cursor query: the terminal it goes through, the wait for its answer,
// how long the terminal took to answer first, and the drain of an answer that
// comes late, so that it never reaches the shell.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "sys/fd_posix.h"

namespace oblimaru {

class CursorQuery {
 public:
  // Keys typed before an answer arrives are kept in keyBytes when the query
  // goes through standard input (the key terminal), for the console to
  // return as keys.
  explicit CursorQuery(std::string& keyBytes) : keyBytes_(keyBytes) {}

  // Finds the terminal the query goes through: standard input if it is the
  // output's terminal, else the terminal named by ttyname(1), else /dev/tty.
  // Returns whether there is one.
  bool open(bool inputIsTerminal);
  // A query terminal was found and it has not stayed silent.
  bool usable() const { return fd_ >= 0 && !silent_; }
  int fd() const { return fd_; }
  // The query terminal is a descriptor of its own on another device than
  // standard input: its mode is the run's to set and restore too.
  bool ownTerminal(bool inputIsTerminal) const;
  // Keys are already waiting on the query terminal: a query would read them.
  bool inputPending() const;

  struct Answer {
    // The far corner asked for by the size query: the terminal's size.
    std::optional<CursorPosition> farCorner;
    // The cursor; nullopt when the terminal did not answer in time.
    std::optional<CursorPosition> cursor;
  };
  // Writes before, the size query when askSize, and the cursor query to
  // standard output, then waits for the answers.
  Answer ask(std::string_view before, bool askSize);
  // Never asked again (it did not answer).
  void markSilent() { silent_ = true; }
  // Bytes read from a query terminal that is not the key source are dropped.
  void dropBytes() { queryBytes_.clear(); }

  // An answer is still to come.
  bool outstanding() const { return outstanding_; }
  // An answer came (also when the console read it among keys).
  void noteReply();
  // Before the hand-back: an answer still to come is waited for a while in
  // proportion to how long the first one took, and taken out of the input.
  void drainLateReply();

 private:
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds replyTimeout() const;
  std::chrono::milliseconds lateReplyLimit() const;
  std::string& buffer() { return fd_ == STDIN_FILENO ? keyBytes_ : queryBytes_; }

  std::string& keyBytes_;
  // Standard input when it is the output's terminal, else ownFd_.
  int fd_ = -1;
  UniqueFd ownFd_;
  bool silent_ = false;
  bool outstanding_ = false;
  Clock::time_point queryTime_;
  // How long the terminal took to answer the first query that it answered.
  std::optional<std::chrono::milliseconds> firstReply_;
  std::string queryBytes_;  // read from a query terminal that is not the key source
};

}  // namespace oblimaru
