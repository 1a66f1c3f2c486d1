// The fatal error report: what the run shows when a failure ends it.
#pragma once

#include "console/console.h"
#include "errortrap/run_error.h"

namespace oblimaru {

// A line end, the message, the location line, then (only when neither
// standard input nor output is redirected) the key prompt, a short pause, the
// type-ahead dropped and one key waited for. The caller then closes its files
// and hands the screen back.
void reportFatal(Console& console, const RunError& error);

}  // namespace oblimaru
