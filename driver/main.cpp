// oblimaru ENVIRONMENT-FILE [LJ|LS]
#include "console/console.h"
#include "driver/run.h"
#include "gen/command_word.h"

int main(int argc, char** argv) {
  oblimaru::setCommandLine(argc, argv);
  auto console = oblimaru::makePlatformConsole();
  return oblimaru::run(*console);
}
