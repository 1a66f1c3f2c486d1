// oblimaru-check [OPTIONS] FILE: explains an environment file, finds its
// mistakes and shows what a run would do, from the run's own reader, calendar
// and due test. It never writes the file and never locks it.
#include <string>
#include <vector>

#include "check/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return oblimaru::check::runCheck(args);
}
