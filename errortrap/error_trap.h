// The run's single error trap and the message of each error number.
#pragma once

#include <string_view>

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

}  // namespace oblimaru
