// Launches one command a number of times through launchCommand, as a run with
// that many due entries would, for timing against a shell loop.
//   launch_bench [COUNT [COMMAND]]   (default: 20 times "true")
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "errortrap/run_error.h"
#include "launch/launcher.h"

namespace {

// A console that shows nothing: only the launches are timed.
class SilentConsole : public oblimaru::Console {
 public:
  void takeOver() override {}
  void handBack() override {}
  void retake() override {}
  void applyForegroundColor(int) override {}
  void printText(std::string_view) override {}
  void printLine(std::string_view) override {}
  oblimaru::Bytes pollKey() override { return {}; }
  oblimaru::Bytes waitKey() override { return {}; }
  void discardTypeAhead() override {}
  void beep() override {}
  bool outputRedirected() const override { return true; }
  bool inputRedirected() const override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::string command = argc > 2 ? argv[2] : "true";
  SilentConsole console;
  try {
    for (int i = 0; i < count; ++i) oblimaru::launchCommand(console, command);
  } catch (const oblimaru::RunError& error) {
    std::fprintf(stderr, "launch failed: error %d\n", error.number());
    return 1;
  }
  return 0;
}
