// One run of OBLIMARU, from taking the screen over to handing it back.
#pragma once

#include "console/console.h"
#include "gen/bytes.h"
#include "launch/launcher.h"

namespace oblimaru {

enum class RunMode { LaunchFirst, RecordFirst };

// "LS" selects RecordFirst; every other word, the empty one included, LaunchFirst.
RunMode selectRunMode(const Bytes& modeWord);

// The three-colour banner line, then colour 7 for what follows.
void printBanner(Console& console);

// The 18 lines that explain a missing setup, the wait for a key and the beep.
void showUsage(Console& console);

// The whole run over the given console, its commands started through the
// launcher; the words come from commandWord. Returns the exit status, which
// is 0 on every path.
int run(Console& console, Launcher& launcher);

}  // namespace oblimaru
