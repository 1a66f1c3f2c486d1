// oblimaru-check [OPTIONS] FILE: explains an environment file, finds its
// mistakes and shows what a run would do, from the run's own reader, calendar
// and due test. It never writes the file and never locks it.
#include "check/cli.h"
#include "check/platform.h"

int main(int argc, char** argv) {
  return oblimaru::check::runCheck(oblimaru::check::commandArguments(argc, argv));
}
