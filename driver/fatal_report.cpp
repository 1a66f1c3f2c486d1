// The fatal error report and its key prompt.
#include "driver/fatal_report.h"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "errortrap/error_trap.h"

namespace oblimaru {

namespace {

// 何かキーを押してください
constexpr std::string_view kKeyPrompt =
    "\x89\xbd\x82\xa9\x83\x4c\x81\x5b\x82\xf0\x89\x9f\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82"
    "\xa2";

// The module name of the location line, filled with blanks to eight characters.
constexpr std::string_view kModuleName = "OBLIM";
constexpr std::size_t kModuleNameWidth = 8;

// Long enough for keys already on their way to arrive, so that the drop after
// it takes them and only a key pressed after the prompt ends the wait.
constexpr std::chrono::milliseconds kPromptPause{200};

}  // namespace

void reportFatal(Console& console, const RunError& error) {
  std::string module(kModuleName);
  module.resize(kModuleNameWidth, ' ');
  console.printLine("");
  console.printLine(errorMessage(error.number()));
  console.printLine("line=[No line number]  module=" + module + " at address " +
                    error.locationText());
  if (console.inputRedirected() || console.outputRedirected()) return;

  console.printLine("");
  console.printText(kKeyPrompt);
  std::this_thread::sleep_for(kPromptPause);
  console.discardTypeAhead();
  try {
    console.waitKey();
  } catch (const InputEnded&) {
    // Input that ends while the prompt waits only ends the wait; the caller
    // still closes the files and hands the screen back.
  }
  console.printLine("");
}

}  // namespace oblimaru
