/*
 * The range check sits here once, so each backend's applyForegroundColor can rely on it.
 */
#include "console/console.h"

#include "errortrap/error_number.h"
#include "errortrap/run_error.h"

namespace oblimaru {

void Console::setForegroundColor(int code) {
  if (code < 0 || code > 31) raiseError(kErrIllegalArgument);
  applyForegroundColor(code);
}

}  // namespace oblimaru
