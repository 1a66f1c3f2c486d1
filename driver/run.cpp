// The run sequence: a short list of calls that reads like the run itself.
#include "driver/run.h"

#include <new>

#include "errortrap/error_trap.h"
#include "gen/command_word.h"

namespace oblimaru {

RunMode selectRunMode(const Bytes& modeWord) {
  RunMode mode = RunMode::LaunchFirst;
  if (modeWord == "LJ") mode = RunMode::LaunchFirst;
  if (modeWord == "LS") mode = RunMode::RecordFirst;
  return mode;
}

void printBanner(Console& console) {
  console.setForegroundColor(4);
  console.printText("OBLIMARU ");
  console.setForegroundColor(3);
  console.printText("For MS-DOS Ver.1.95 By HOZU");
  console.setForegroundColor(2);
  console.printLine("  Support and bug reports: see README.md ");
  console.setForegroundColor(7);
}

int run(Console& console) {
  console.takeOver();
  ErrorTrap trap;
  trap.arm();
  try {
    const Bytes fileName = commandWord(1);
    const Bytes modeWord = commandWord(2);
    printBanner(console);
    if (fileName.empty()) {
      showUsage(console);
    } else {
      [[maybe_unused]] const RunMode mode = selectRunMode(modeWord);
      // The reading and the phases join the run here.
    }
  } catch (const RunError& error) {
    reportFatal(console, error);
  } catch (const std::bad_alloc&) {
    reportFatal(console, RunError(14));  // the storage for texts is used up
  } catch (const InputEnded&) {
    // Redirected input has ended: an ordinary end, nothing more printed.
  }
  console.handBack();
  return 0;
}

}  // namespace oblimaru
