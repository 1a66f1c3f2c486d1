// --version and --help on POSIX, in the locale's language and character set.
// Only these two words: any other word that begins with - shows the usage
// screen, as the system's option words do.
#include <iconv.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/front_door.h"
#include "oblimaru_version.h"
#include "sys/fd_posix.h"
#include "text/locale_charset_posix.h"

namespace oblimaru {

namespace {

constexpr std::string_view kHelp =
    "Usage: oblimaru ENVIRONMENT-FILE [LJ|LS]\n"
    "\n"
    "Runs the day's commands of ENVIRONMENT-FILE once a day: the first run of a\n"
    "day, at or after the file's earliest hour, announces the commands due today,\n"
    "runs them one after another and records the date in the file; every later\n"
    "run that day shows the banner and ends.\n"
    "\n"
    "  LJ    run the commands, then record the date (the default)\n"
    "  LS    record the date, then run the commands\n"
    "\n"
    "  oblimaru-check FILE   explains the file and shows what its days will run\n"
    "  oblimaru-edit FILE    edits the file in your editor and character set\n"
    "\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "The whole story: man oblimaru; the file's format: man 5 oblimaru.\n";

constexpr std::string_view kHelpJa =
    "使い方: oblimaru 環境ファイル [LJ|LS]\n"
    "\n"
    "環境ファイルに書かれたその日のコマンドを一日に一度実行します。その日の最初の\n"
    "実行で、ファイルの開始時刻を過ぎていれば、今日のコマンドを知らせて順に実行し、\n"
    "日付をファイルに記録します。同じ日のそれ以後の実行はバナーを表示して終わります。\n"
    "\n"
    "  LJ    コマンドを実行してから日付を記録する (既定)\n"
    "  LS    日付を記録してからコマンドを実行する\n"
    "\n"
    "  oblimaru-check ファイル   ファイルを説明し、その日に実行されるものを示す\n"
    "  oblimaru-edit ファイル    ファイルを自分のエディタと文字コードで編集する\n"
    "\n"
    "  --help       この説明を表示する\n"
    "  --version    版を表示する\n"
    "\n"
    "詳しくは man oblimaru、ファイルの書式は man 5 oblimaru を見てください。\n";

// The language as the C library chooses messages: LC_ALL, then LC_MESSAGES,
// then LANG.
bool japanese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::strncmp(value, "ja", 2) == 0;
  }
  return false;
}

// UTF-8 text in the locale's character set (the one decision of all three
// programs: the C locale is UTF-8); nothing when it has no form there, or
// when LC_ALL asks for the system's bytes.
std::optional<std::string> inLocaleCharset(std::string_view utf8) {
  const LocaleSet& set = localeSet();
  if (set.kind == LocaleSet::Kind::Utf8) return std::string(utf8);
  if (set.kind == LocaleSet::Kind::SystemBytes) return std::nullopt;
  iconv_t cd = ::iconv_open(set.charset.c_str(), "UTF-8");
  if (reinterpret_cast<std::intptr_t>(cd) == -1) return std::nullopt;  // (iconv_t)-1
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
  ::iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

void writeAll(std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n =
        retryOnEintr([&] { return ::write(1, text.data() + done, text.size() - done); });
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<int> answerStandardWord(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view word = argv[1];
  if (word == "--version") {
    writeAll("oblimaru " + std::string(kProjectVersion) + "\nOBLIMARU For MS-DOS Ver.1.95\n");
    return 0;
  }
  if (word != "--help") return std::nullopt;
  std::optional<std::string> text;
  if (japanese()) text = inLocaleCharset(kHelpJa);
  writeAll(text ? *text : std::string(kHelp));
  return 0;
}

}  // namespace oblimaru
