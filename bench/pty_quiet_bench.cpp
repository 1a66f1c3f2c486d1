// The quiet run (today already recorded) on a pseudo-terminal of its own that
// answers the cursor query after a set delay, or never, against /bin/true on
// the same terminal and against the same program with its output redirected:
// the median wall time of each, and its ratio to /bin/true, in one run.
// A quiet run should ask nothing, so its time should not follow the delay.
// Usage: pty_quiet_bench FILE PROGRAM [PROGRAM...]   (RUNS, default 100)
// bench/quiet_run_pty.sh builds the release configuration and runs it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Reply {
  const char* name;
  std::optional<milliseconds> delay;  // nullopt: the terminal never answers
};

// One start of argv with the pty's slave as its controlling terminal and
// standard input and error; standard output the terminal too, or /dev/null.
// The master answers each cursor query after the reply's delay. Returns the
// wall time from fork to the child's end.
double runOnce(const std::vector<std::string>& argv, const Reply& reply, bool redirected) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("posix_openpt");
    std::exit(1);
  }
  const std::string slaveName = ptsname(master);
  winsize size{25, 80, 0, 0};
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    ioctl(slave, TIOCSWINSZ, &size);
    dup2(slave, 0);
    dup2(slave, 2);
    if (redirected) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
    } else {
      dup2(slave, 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  std::string output;
  std::size_t scanned = 0;
  std::vector<Clock::time_point> due;
  int status = 0;
  for (;;) {
    int timeout = 5;
    if (!due.empty()) {
      const auto left = std::chrono::duration_cast<milliseconds>(due.front() - Clock::now());
      timeout = static_cast<int>(std::clamp<decltype(left.count())>(left.count(), 0, 5));
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, timeout) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) output.append(buf, static_cast<std::size_t>(n));
    }
    for (std::size_t at; (at = output.find("\x1b[6n", scanned)) != std::string::npos;) {
      scanned = at + 4;
      if (reply.delay) due.push_back(Clock::now() + *reply.delay);
    }
    while (!due.empty() && due.front() <= Clock::now()) {
      const char answer[] = "\x1b[1;1R";
      if (write(master, answer, sizeof answer - 1) < 0) break;
      due.erase(due.begin());
    }
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  const auto end = Clock::now();
  close(master);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Command {
  std::string label;
  std::vector<std::string> argv;
  bool redirected;
  std::vector<double> times;
};

// Each round starts every command once, so that the machine's changing load
// falls on all of them alike.
void timeRounds(std::vector<Command>& commands, const Reply& reply, int runs) {
  for (Command& c : commands) (void)runOnce(c.argv, reply, c.redirected);  // warm-up
  for (int i = 0; i < runs; ++i) {
    for (Command& c : commands) c.times.push_back(runOnce(c.argv, reply, c.redirected));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE PROGRAM [PROGRAM...]\n", argv[0]);
    return 2;
  }
  const char* runsText = std::getenv("RUNS");
  const int runs = runsText != nullptr ? std::max(1, std::atoi(runsText)) : 100;
  const std::string file = argv[1];
  const Reply replies[] = {{"answer after 20 ms", milliseconds(20)},
                           {"answer after 50 ms", milliseconds(50)},
                           {"never answers", std::nullopt}};
  std::printf("| terminal | command | median ms | ratio to /bin/true |\n|---|---|---|---|\n");
  for (const Reply& reply : replies) {
    std::vector<Command> commands{{"/bin/true", {"/bin/true"}, false, {}}};
    for (int i = 2; i < argc; ++i) {
      commands.push_back({argv[i], {argv[i], file}, false, {}});
      commands.push_back({std::string(argv[i]) + " > /dev/null", {argv[i], file}, true, {}});
    }
    timeRounds(commands, reply, runs);
    const double floor = median(commands[0].times);
    for (const Command& c : commands) {
      const double t = median(c.times);
      std::printf("| %s | %s | %.2f | %.2f |\n", reply.name, c.label.c_str(), t, t / floor);
    }
    std::fflush(stdout);
  }
  return 0;
}
