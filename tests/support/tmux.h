// A real terminal for black-box tests: a tmux server of the test's own, one
// pane of a chosen size, driven with send-keys and read with capture-pane.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace oblimaru::test {

class TmuxSession {
 public:
  // Starts a detached session running /bin/sh (PS1 "$ ") in a pane of the
  // given size, with LANG=C.UTF-8 and the extra environment entries.
  TmuxSession(int columns, int rows, const std::vector<std::string>& env = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types text followed by Enter.
  void typeLine(const std::string& line);
  // send-keys with tmux key names ("C-c", "Enter") or, with literal, text.
  void sendKeys(const std::string& keys, bool literal = false);
  // The visible screen; with escapes, the SGR colours too (capture-pane -e).
  std::string capture(bool escapes = false);
  std::vector<std::string> captureLines(bool escapes = false);
  // Waits until the screen holds text; false on timeout.
  bool waitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every byte the pane receives from now on is appended to file.
  void pipeTo(const std::filesystem::path& file);
  // Cursor position, 0-based (tmux's cursor_x, cursor_y).
  std::pair<int, int> cursor();
  // A format variable of the pane (display-message -p).
  std::string paneValue(const std::string& format);
  // Runs a tmux subcommand against this session's server, returning its output.
  std::string tmux(const std::string& arguments);

 private:
  std::string socket_;
};

// Quotes a string for /bin/sh.
std::string shellQuote(const std::string& s);

}  // namespace oblimaru::test
