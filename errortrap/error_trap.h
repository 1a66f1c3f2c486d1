// The run's single error trap and the fatal error report.
#pragma once

#include <string_view>

#include "console/console.h"
#include "errortrap/run_error.h"

namespace oblimaru {

// The message of an error number, Shift-JIS, ending in "(ERR=n)"; numbers not
// in the table get "未定義のエラーが発生しました(ERR=??)".
std::string_view errorMessage(int number);

// Not armed at the start; armed right after the Console takes the screen over.
// The first failure while armed fires it (handler mode: the run goes on at the
// end of the reading); any later failure is fatal.
class ErrorTrap {
 public:
  void arm() { armed_ = true; }
  // Decides one failure: true when the trap fires and the run continues at the
  // end of the reading, false when the failure must end the run with the fatal
  // error report.
  bool fire(const RunError& error);
  // The reading ended after its twentieth group with no failure: the trap never
  // fires after this, so a failure in the phases is reported at once (running
  // the phases a second time would launch the day's commands twice).
  void readingEnded() { armed_ = false; }
  bool handlerMode() const { return handlerMode_; }

 private:
  bool armed_ = false;
  bool handlerMode_ = false;
};

// The fatal error report: a line end, the message, the location line, then
// (only when neither standard input nor output is redirected) the key prompt,
// a short pause, the type-ahead dropped and one key waited for. The caller
// then closes its files and hands the screen back.
void reportFatal(Console& console, const RunError& error);

}  // namespace oblimaru
