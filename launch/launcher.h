// The command launcher: runs each due occurrence's command through the command
// interpreter, one after another, with the screen handed to it.
#pragma once

#include <string_view>

#include "console/console.h"
#include "envfile/schedule_entry.h"
#include "gen/bytes.h"

namespace oblimaru {

// For each entry in file order, runs its command dueCount times in a row: the
// n-th launch is the n-th line announceDue printed. Raises the error of the
// first launch that fails; nothing after it is launched.
void launchDue(Console& console, const EntryList& entries, std::string_view todayDayText,
               std::string_view todayWeekdayName);

// Runs one command line through the interpreter and returns when it has ended.
//
// A command longer than 124 bytes, or holding a NUL byte (no argument can carry
// one), raises error 5 before anything else: the screen is not handed back.
// Otherwise the interpreter is the value of the environment's COMSPEC (looked
// up anew each time; see comspecValue) or /bin/sh, started with "-c" and the
// command, or with no arguments at all for an empty command (interactive).
// Under a UTF-8 locale (the user's LC_CTYPE, adopted once, on the first launch
// that needs it) the command is converted from code page 932 to UTF-8, bytes
// without a mapping passed as they are; otherwise its bytes go unchanged. The
// console is handed back before the start and taken back after it, whether or
// not the start succeeded. What the command did is not looked at. Raises
// error 7 when the interpreter cannot be started for lack of memory or of
// processes, error 5 when it cannot be started for any other reason.
void launchCommand(Console& console, const Bytes& command);

}  // namespace oblimaru
