// oblimaru ENVIRONMENT-FILE [LJ|LS]
#include "driver/front_door.h"
#include "driver/run.h"
#include "gen/command_word.h"

int main(int argc, char** argv) {
  if (const auto status = oblimaru::answerStandardWord(argc, argv)) return *status;
  // Must come before run, which asks commandWord for words 1 and 2.
  oblimaru::setCommandLine(argc, argv);
  auto console = oblimaru::makePlatformConsole();
  oblimaru::InterpreterLauncher launcher;
  // The services are filled in member order; console and launcher are held by reference, so both
  // must outlive run.
  return oblimaru::run({*console, oblimaru::systemClock(), oblimaru::platformFileStore(), launcher,
                        oblimaru::systemDayLog(), oblimaru::commandWord, oblimaru::rootRefusal});
}
