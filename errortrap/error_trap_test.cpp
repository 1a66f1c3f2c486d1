/*
 * Checks the message lookup, the one-shot state of the trap and the call-site location of
 * RunError. The trap is stepped through arm, fire and readingEnded, with handlerMode read back to
 * tell a caught failure from a fatal one. The location tests catch errors that were really thrown,
 * because the call site is captured where raiseError is called.
 */
#include "errortrap/error_trap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errortrap/error_number.h"
#include "tests/support/blackbox.h"

namespace oblimaru {
namespace {

using test::sjis;

TEST(ErrorMessage, MatchesTheTableByteForByte) {
  // The readable texts, converted by the C library's CP932 converter: a slip
  // in a hand-written escape shows here. U+FF65 is CP932's single byte A5h.
  const std::pair<int, const char*> rows[] = {
      {kErrIllegalArgument, "引数が許される範囲ではありません(ERR=5)"},
      {kErrOutOfMemory, "メモリが足りません(ERR=7)"},
      {kErrOutOfStringSpace, "文字領域が足りません(ERR=14)"},
      {kErrDeviceFault, "デバイスが異常です(ERR=25)"},
      {kErrFileNotFound, "ファイルが見つかりません(ERR=53)"},
      {kErrIoDevice, "I/O デバイス に異常があります(ERR=57)"},
      {kErrDiskFull, "ディスクに書き込むスペースがありません(ERR=61)"},
      {kErrEndOfFile, "ファイルの終わりに達しました(ERR=62)"},
      {kErrBadFileName, "ファイル名が不適切です(ERR=64)"},
      {kErrTooManyFiles, "ファイルが多すぎます(ERR=67)"},
      {kErrDeviceUnavailable, "デバイスが準備されていません(ERR=68)"},
      {kErrWriteProtected, "ファイル･ディスクが書き込み禁止です(ERR=70)"},
      {kErrDiskNotReady, "ディスクが準備されていません(ERR=71)"},
      {kErrDiskMedia, "ディスクが異常です(ERR=72)"},
      {kErrPathAccess, "パス名が不適切です(ERR=75)"},
      {kErrPathNotFound, "パス名が見つかりません(ERR=76)"},
  };
  for (const auto& [number, utf8] : rows) {
    EXPECT_EQ(errorMessage(number), sjis(utf8)) << number;
  }
  EXPECT_NE(errorMessage(kErrWriteProtected).find("\x8b\xa5\x83\x66"), std::string_view::npos)
      << "the middle dot is the one byte A5h between ル and デ";
}

TEST(ErrorMessage, NumbersOutsideTheTableGetTheUndefinedText) {
  const std::string undefined = sjis(
      "未定義のエラーが発生しました(ERR=?"
      "?)");
  // 6 and 63 fall in gaps between table numbers; the others lie below its smallest, 5, or above
  // its largest, 76.
  for (int number : {0, 1, 6, 63, 255, 256, -1, 0x9803}) {
    EXPECT_EQ(errorMessage(number), undefined) << number;
  }
}

TEST(ErrorTrap, FiresOnceWhileArmed) {
  const RunError failure(kErrEndOfFile);
  ErrorTrap trap;
  // A refusal before arming must not use up the single firing, which the same failure gets below.
  EXPECT_FALSE(trap.fire(failure)) << "not armed yet: fatal";
  EXPECT_FALSE(trap.handlerMode());

  trap.arm();
  EXPECT_TRUE(trap.fire(failure)) << "the first failure is caught";
  EXPECT_TRUE(trap.handlerMode());
  // The trap is still armed here; handler mode alone makes it refuse, whatever the error number.
  EXPECT_FALSE(trap.fire(RunError(kErrIllegalArgument))) << "the second is fatal";
  EXPECT_TRUE(trap.handlerMode());
}

TEST(ErrorTrap, NeverFiresAfterTheReadingEndedWithoutAFailure) {
  ErrorTrap trap;
  trap.arm();
  trap.readingEnded();
  EXPECT_FALSE(trap.fire(RunError(kErrOutOfMemory)));
  EXPECT_FALSE(trap.handlerMode());
  // Asking again shows that a refused failure does not arm the trap.
  EXPECT_FALSE(trap.fire(RunError(kErrOutOfMemory)));
}

// The argument picks one of two raise calls on separate lines. Both use the same number, so only
// the place can make their locations differ.
RunError raisedAt(int line) {
  try {
    if (line == 1) raiseError(kErrOutOfMemory);
    raiseError(kErrOutOfMemory);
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
  EXPECT_EQ(first.number(), kErrOutOfMemory);

  // Two raising call sites on one line differ as well.
  std::vector<std::string> texts;
  for (int i = 0; i < 2; ++i) {
    try {
      // Both calls share file and line, so only the column mixed into the hash separates them.
      i == 0 ? raiseError(kErrIllegalArgument) : raiseError(kErrIllegalArgument);
    } catch (const RunError& error) {
      texts.push_back(error.locationText());
    }
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0], texts[1]);

  const std::string text = first.locationText();
  // Four digits, a colon at index 4 and four digits make nine characters. The size is tested first
  // so that index 4 exists, and lower-case hex fails the loop.
  bool form = text.size() == 9 && text[4] == ':';
  for (size_t i = 0; form && i < text.size(); ++i) {
    form = i == 4 || (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F');
  }
  EXPECT_TRUE(form) << text;
}

}  // namespace
}  // namespace oblimaru
