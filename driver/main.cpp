// oblimaru ENVIRONMENT-FILE [LJ|LS]
#include "console/console.h"
#include "driver/run.h"
#include "gen/command_word.h"
#include "launch/launcher.h"

int main(int argc, char** argv) {
  oblimaru::setCommandLine(argc, argv);
  auto console = oblimaru::makePlatformConsole();
  oblimaru::InterpreterLauncher launcher;
  return oblimaru::run(*console, launcher);
}
