#include "errortrap/error_trap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"
#include "tests/support/fake_console.h"

namespace oblimaru {
namespace {

using test::RecordingConsole;
using test::sjis;

TEST(ErrorMessage, MatchesTheTableByteForByte) {
  // The readable texts, converted by the C library's CP932 converter: a slip
  // in a hand-written escape shows here. U+FF65 is CP932's single byte A5h.
  const std::pair<int, const char*> rows[] = {
      {5, "引数が許される範囲ではありません(ERR=5)"},
      {7, "メモリが足りません(ERR=7)"},
      {14, "文字領域が足りません(ERR=14)"},
      {25, "デバイスが異常です(ERR=25)"},
      {53, "ファイルが見つかりません(ERR=53)"},
      {57, "I/O デバイス に異常があります(ERR=57)"},
      {61, "ディスクに書き込むスペースがありません(ERR=61)"},
      {62, "ファイルの終わりに達しました(ERR=62)"},
      {64, "ファイル名が不適切です(ERR=64)"},
      {67, "ファイルが多すぎます(ERR=67)"},
      {68, "デバイスが準備されていません(ERR=68)"},
      {70, "ファイル･ディスクが書き込み禁止です(ERR=70)"},
      {71, "ディスクが準備されていません(ERR=71)"},
      {72, "ディスクが異常です(ERR=72)"},
      {75, "パス名が不適切です(ERR=75)"},
      {76, "パス名が見つかりません(ERR=76)"},
  };
  for (const auto& [number, utf8] : rows) {
    EXPECT_EQ(errorMessage(number), sjis(utf8)) << number;
  }
  EXPECT_NE(errorMessage(70).find("\x8b\xa5\x83\x66"), std::string_view::npos)
      << "the middle dot is the one byte A5h between ル and デ";
}

TEST(ErrorMessage, NumbersOutsideTheTableGetTheUndefinedText) {
  const std::string undefined = sjis(
      "未定義のエラーが発生しました(ERR=?"
      "?)");
  for (int number : {0, 1, 6, 63, 255, 256, -1, 0x9803}) {
    EXPECT_EQ(errorMessage(number), undefined) << number;
  }
}

TEST(ErrorTrap, FiresOnceWhileArmed) {
  const RunError failure(62);
  ErrorTrap trap;
  EXPECT_FALSE(trap.fire(failure)) << "not armed yet: fatal";
  EXPECT_FALSE(trap.handlerMode());

  trap.arm();
  EXPECT_TRUE(trap.fire(failure)) << "the first failure is caught";
  EXPECT_TRUE(trap.handlerMode());
  EXPECT_FALSE(trap.fire(RunError(5))) << "the second is fatal";
  EXPECT_TRUE(trap.handlerMode());
}

TEST(ErrorTrap, NeverFiresAfterTheReadingEndedWithoutAFailure) {
  ErrorTrap trap;
  trap.arm();
  trap.readingEnded();
  EXPECT_FALSE(trap.fire(RunError(7)));
  EXPECT_FALSE(trap.handlerMode());
  EXPECT_FALSE(trap.fire(RunError(7)));
}

RunError raisedAt(int line) {
  try {
    if (line == 1) raiseError(7);
    raiseError(7);
  } catch (const RunError& error) {
    return error;
  }
  return RunError(0);
}

TEST(RunError, LocationIsStableAndDistinctPerCallSite) {
  const RunError first = raisedAt(1);
  const RunError other = raisedAt(2);
  EXPECT_EQ(first.locationText(), raisedAt(1).locationText());
  EXPECT_NE(first.locationText(), other.locationText());
  EXPECT_EQ(first.number(), 7);

  // Two raising call sites on one line differ as well.
  std::vector<std::string> texts;
  for (int i = 0; i < 2; ++i) {
    try {
      i == 0 ? raiseError(5) : raiseError(5);
    } catch (const RunError& error) {
      texts.push_back(error.locationText());
    }
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0], texts[1]);

  const std::string text = first.locationText();
  bool form = text.size() == 9 && text[4] == ':';
  for (size_t i = 0; form && i < text.size(); ++i) {
    form = i == 4 || (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F');
  }
  EXPECT_TRUE(form) << text;
}

std::vector<std::string> reportHead(const RunError& error) {
  return {"line ", "line " + std::string(errorMessage(error.number())),
          "line line=[No line number]  module=OBLIM    at address " + error.locationText()};
}

TEST(ReportFatal, RedirectedRunEndsAfterTheLocationLine) {
  const RunError error = raisedAt(1);
  for (auto [in, out] : {std::pair{true, false}, {false, true}, {true, true}}) {
    RecordingConsole console;
    console.inRedirected = in;
    console.outRedirected = out;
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
  const RunError error(75);
  TimedConsole console;
  console.keys = {"x", "y"};
  reportFatal(console, error);

  std::vector<std::string> expected = reportHead(error);
  expected.insert(expected.end(),
                  {"line ", "text " + sjis("何かキーを押してください"), "discard", "line "});
  EXPECT_EQ(console.calls, expected);
  EXPECT_EQ(console.keys.size(), 1u) << "exactly one key is taken";
  EXPECT_GE(console.discardAt - console.promptAt, std::chrono::milliseconds(150))
      << "keys typed right after the prompt appears are dropped by the pause";
}

TEST(ReportFatal, InputEndingAtThePromptOnlyEndsTheWait) {
  const RunError error(7);
  RecordingConsole console;  // no keys: its waitKey ends with InputEnded
  EXPECT_NO_THROW(reportFatal(console, error));
  ASSERT_FALSE(console.calls.empty());
  EXPECT_EQ(console.calls.back(), "line ");
}

}  // namespace
}  // namespace oblimaru
