// One run of OBLIMARU, from taking the screen over to handing it back.
#pragma once

#include <functional>
#include <optional>

#include "calendar/calendar.h"
#include "console/console.h"
#include "driver/day_log.h"
#include "envfile/file_writers.h"
#include "envfile/store/file_store.h"
#include "launch/launcher.h"
#include "text/bytes.h"

namespace oblimaru {

enum class RunMode { LaunchFirst, RecordFirst };

// "LS" selects RecordFirst; every other word, the empty one included, LaunchFirst.
RunMode selectRunMode(const Bytes& modeWord);

// The three-colour banner line, then colour 7 for what follows.
void printBanner(Console& console);

// The 18 lines that explain a missing setup, the wait for a key and the beep.
void showUsage(Console& console);

// What a run works with. The program gives the platform's (main.cpp); a test
// or a preview of the day gives fakes that record, so a whole day runs
// in-process without launching or writing anything.
struct RunServices {
  Console& console;
  Clock& clock;        // read once for today's values, then for each date text
  FileStore& files;    // where the environment file is read and rewritten
  Launcher& launcher;  // what the due commands are started through
  DayLog& dayLog;      // where each launch and the recorded date are noted
  // Word n of the run's command line: 1 the environment file, 2 the run mode.
  std::function<Bytes(int)> commandWord;
  // Who else may change the file, when the run must not run it as the user it
  // is (root: envfile/file_writers.h); unset, nothing is refused.
  std::function<std::optional<OtherWriter>(const Bytes&)> refusal = {};
};

// The whole run, from taking the console over to handing it back. Returns
// the exit status, which is 0 on every path.
int run(const RunServices& services);

}  // namespace oblimaru
