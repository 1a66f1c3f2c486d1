// The error message table and the fatal error report.
#include "errortrap/error_trap.h"

#include <array>
#include <chrono>
#include <string>
#include <thread>

namespace oblimaru {

namespace {

struct MessageRow {
  int number;
  std::string_view text;
};

// Shift-JIS, byte for byte; the dot of error 70 is the half-width middle dot A5h.
constexpr std::array<MessageRow, 16> kMessages = {{
    // 引数が許される範囲ではありません(ERR=5)
    {5,
     "\x88\xf8\x90\x94\x82\xaa\x8b\x96\x82\xb3\x82\xea\x82\xe9\x94\xcd\x88\xcd\x82\xc5\x82\xcd\x82"
     "\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1(ERR=5)"},
    // メモリが足りません(ERR=7)
    {7, "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1(ERR=7)"},
    // 文字領域が足りません(ERR=14)
    {14,
     "\x95\xb6\x8e\x9a\x97\xcc\x88\xe6\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1(ERR=14)"},
    // デバイスが異常です(ERR=25)
    {25, "\x83\x66\x83\x6f\x83\x43\x83\x58\x82\xaa\x88\xd9\x8f\xed\x82\xc5\x82\xb7(ERR=25)"},
    // ファイルが見つかりません(ERR=53)
    {53,
     "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82"
     "\xf1(ERR=53)"},
    // I/O デバイス に異常があります(ERR=57)
    {57,
     "I/O \x83\x66\x83\x6f\x83\x43\x83\x58 "
     "\x82\xc9\x88\xd9\x8f\xed\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7(ERR=57)"},
    // ディスクに書き込むスペースがありません(ERR=61)
    {61,
     "\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xde\x83\x58\x83\x79\x81"
     "\x5b\x83\x58\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1(ERR=61)"},
    // ファイルの終わりに達しました(ERR=62)
    {62,
     "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x8f\x49\x82\xed\x82\xe8\x82\xc9\x92\x42\x82\xb5\x82"
     "\xdc\x82\xb5\x82\xbd(ERR=62)"},
    // ファイル名が不適切です(ERR=64)
    {64,
     "\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc\x82\xaa\x95\x73\x93\x4b\x90\xd8\x82\xc5\x82\xb7(ERR="
     "64)"},
    // ファイルが多すぎます(ERR=67)
    {67,
     "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x91\xbd\x82\xb7\x82\xac\x82\xdc\x82\xb7(ERR=67)"},
    // デバイスが準備されていません(ERR=68)
    {68,
     "\x83\x66\x83\x6f\x83\x43\x83\x58\x82\xaa\x8f\x80\x94\xf5\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82"
     "\xdc\x82\xb9\x82\xf1(ERR=68)"},
    // ファイル･ディスクが書き込み禁止です(ERR=70)
    {70,
     "\x83\x74\x83\x40\x83\x43\x83\x8b\xa5\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xaa\x8f\x91\x82\xab"
     "\x8d\x9e\x82\xdd\x8b\xd6\x8e\x7e\x82\xc5\x82\xb7(ERR=70)"},
    // ディスクが準備されていません(ERR=71)
    {71,
     "\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xaa\x8f\x80\x94\xf5\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82"
     "\xdc\x82\xb9\x82\xf1(ERR=71)"},
    // ディスクが異常です(ERR=72)
    {72, "\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xaa\x88\xd9\x8f\xed\x82\xc5\x82\xb7(ERR=72)"},
    // パス名が不適切です(ERR=75)
    {75, "\x83\x70\x83\x58\x96\xbc\x82\xaa\x95\x73\x93\x4b\x90\xd8\x82\xc5\x82\xb7(ERR=75)"},
    // パス名が見つかりません(ERR=76)
    {76,
     "\x83\x70\x83\x58\x96\xbc\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1(ERR="
     "76)"},
}};

// 未定義のエラーが発生しました(ERR=??): the "??" is split so that no compiler
// reads "??)" as a trigraph.
constexpr std::string_view kUndefinedMessage =
    "\x96\xa2\x92\xe8\x8b\x60\x82\xcc\x83\x47\x83\x89\x81\x5b\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82"
    "\xdc\x82\xb5\x82\xbd"
    "(ERR=?"
    "?)";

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

std::string_view errorMessage(int number) {
  for (const MessageRow& row : kMessages) {
    if (row.number == number) return row.text;
  }
  return kUndefinedMessage;
}

bool ErrorTrap::fire(const RunError&) {
  // The target does not look at the error number: every caught failure is
  // handled alike.
  if (!armed_ || handlerMode_) return false;
  handlerMode_ = true;
  return true;
}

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
