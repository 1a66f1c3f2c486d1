/*
 * Runs reportFatal on consoles that record their calls. The first two cases compare the whole call
 * list, so an extra, missing or reordered call fails them; the last looks only at the final call.
 * reportHead supplies the three lines that open a report, and the recorded keys show whether one
 * was taken.
 */
#include "driver/fatal_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "errortrap/error_number.h"
#include "errortrap/error_trap.h"
#include "tests/support/blackbox.h"
#include "tests/support/fake_console.h"

namespace oblimaru {
namespace {

using test::RecordingConsole;
using test::sjis;

// Of the four blanks after OBLIM, three fill the name to eight characters and one begins " at
// address".
std::vector<std::string> reportHead(const RunError& error) {
  return {"line ", "line " + std::string(errorMessage(error.number())),
          "line line=[No line number]  module=OBLIM    at address " + error.locationText()};
}

TEST(ReportFatal, RedirectedRunEndsAfterTheLocationLine) {
  const RunError error(kErrOutOfMemory);
  for (auto [in, out] : {std::pair{true, false}, {false, true}, {true, true}}) {
    RecordingConsole console;
    console.inRedirected = in;
    console.outRedirected = out;
    // With a key ready, a wait entered by mistake takes it and shows in the count; with none,
    // reportFatal would swallow the InputEnded.
    console.keys = {"x"};
    reportFatal(console, error);
    EXPECT_EQ(console.calls, reportHead(error)) << "in " << in << " out " << out;
    EXPECT_EQ(console.keys.size(), 1u) << "no key is waited for";
  }
}

// Notes when the type-ahead is dropped, to show that the pause comes first.
class TimedConsole : public RecordingConsole {
 public:
  std::chrono::steady_clock::time_point promptAt, discardAt;
  void printText(std::string_view text) override {
    promptAt = std::chrono::steady_clock::now();
    RecordingConsole::printText(text);
  }
  void discardTypeAhead() override {
    discardAt = std::chrono::steady_clock::now();
    RecordingConsole::discardTypeAhead();
  }
};

TEST(ReportFatal, ConsoleRunPromptsPausesAndWaitsForAKey) {
  const RunError error(kErrPathAccess);
  TimedConsole console;
  console.keys = {"x", "y"};
  reportFatal(console, error);

  std::vector<std::string> expected = reportHead(error);
  expected.insert(expected.end(),
                  {"line ", "text " + sjis("何かキーを押してください"), "discard", "line "});
  EXPECT_EQ(console.calls, expected);
  // The wait leaves no entry in calls, so only the key count shows it.
  EXPECT_EQ(console.keys.size(), 1u) << "exactly one key is taken";
  EXPECT_GE(console.discardAt - console.promptAt, std::chrono::milliseconds(150))
      << "keys typed right after the prompt appears are dropped by the pause";
}

TEST(ReportFatal, InputEndingAtThePromptOnlyEndsTheWait) {
  const RunError error(kErrOutOfMemory);
  RecordingConsole console;  // no keys: its waitKey ends with InputEnded
  EXPECT_NO_THROW(reportFatal(console, error));
  ASSERT_FALSE(console.calls.empty());
  // This line end is printed after the catch; a report cut short at the wait would end with
  // "discard".
  EXPECT_EQ(console.calls.back(), "line ");
}

}  // namespace
}  // namespace oblimaru
