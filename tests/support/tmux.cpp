/*
 * Drives a private tmux server by building shell command lines and reading their output through
 * popen. Every operation on a session ends in TmuxSession::tmux, which adds the session's socket
 * name. Text that crosses a shell goes through shellQuote, once for each shell that will parse it.
 */
#include "tests/support/tmux.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "tests/support/wait.h"

namespace oblimaru::test {

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single quote cannot stand inside single quotes, so the string is closed, an escaped
      // quote added and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

namespace {

std::string runShell(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed: " + command);
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

}  // namespace

TmuxSession::TmuxSession(int columns, int rows, const std::vector<std::string>& env) {
  static int counter = 0;
  // Process id and counter keep sessions apart, between test processes as well as within one, so
  // the destructor's kill-server ends only this server.
  socket_ = "oblimaru-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::string envPrefix = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 PS1='$ ' ENV=/dev/null";
  for (const auto& e : env) envPrefix += " " + shellQuote(e);
  // No user configuration is read. The entries in envPrefix are quoted for the shell tmux starts,
  // and the whole command again for popen's shell.
  tmux("-f /dev/null new-session -d -s main -x " + std::to_string(columns) + " -y " +
       std::to_string(rows) + " " + shellQuote(envPrefix + " /bin/sh"));
  // The status line would take a row from the pane.
  tmux("set-option -g status off");
  tmux("resize-window -t main -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  // Keys are sent only after the shell has had time to show its prompt.
  waitFor("$");
}

TmuxSession::~TmuxSession() { tmux("kill-server"); }

std::string TmuxSession::tmux(const std::string& arguments) {
  // Error messages are merged into the returned text, since runShell does not pass on the exit
  // status.
  return runShell("tmux -L " + socket_ + " " + arguments + " 2>&1");
}

void TmuxSession::typeLine(const std::string& line) {
  sendKeys(line, true);
  sendKeys("Enter");
}

void TmuxSession::sendKeys(const std::string& keys, bool literal) {
  tmux(std::string("send-keys -t main ") + (literal ? "-l " : "") + shellQuote(keys));
}

std::string TmuxSession::capture(bool escapes) {
  return tmux(std::string("capture-pane -p -N -t main") + (escapes ? " -e" : ""));
}

std::vector<std::string> TmuxSession::captureLines(bool escapes) {
  std::vector<std::string> lines;
  std::istringstream in(capture(escapes));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool TmuxSession::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return capture().find(text) != std::string::npos; }, timeout);
}

void TmuxSession::pipeTo(const std::filesystem::path& file) {
  // The inner quoting is for the shell that runs cat, the outer for popen's.
  tmux("pipe-pane -t main " + shellQuote("cat >> " + shellQuote(file.string())));
}

std::pair<int, int> TmuxSession::cursor() {
  std::string v = paneValue("#{cursor_x},#{cursor_y}");
  auto comma = v.find(',');
  // Column first, then row: "12,3" gives {12, 3}.
  return {std::stoi(v.substr(0, comma)), std::stoi(v.substr(comma + 1))};
}

std::string TmuxSession::paneValue(const std::string& format) {
  std::string v = tmux("display-message -p -t main " + shellQuote(format));
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

}  // namespace oblimaru::test
