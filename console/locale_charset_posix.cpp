/*
 * Takes the terminal's character set from the user's locale and converts characters between UTF-8
 * and code page 932. kind() settles the set at its first call and keeps it; the conversions ask it
 * first and give nullopt unless the set is Unicode. columns() measures under the LC_CTYPE in
 * force, which is the user's once kind() has run.
 */
#include "console/locale_charset_posix.h"

#include <langinfo.h>
#include <wchar.h>

#include <cctype>
#include <clocale>
#include <cwchar>

namespace oblimaru {

namespace {

// The codeset name with case, "-" and "_" ignored.
bool namesShiftJis(std::string_view codeset) {
  std::string plain;
  for (char c : codeset) {
    if (c != '-' && c != '_')
      plain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return plain == "SHIFTJIS" || plain == "SJIS" || plain == "CP932" || plain == "WINDOWS31J" ||
         plain == "MSKANJI";
}

}  // namespace

TerminalCharset::Kind LocaleCharset::kind() {
  if (!kind_) {
    // Must come before nl_langinfo, which describes the locale in force: "C" until a program calls
    // setlocale.
    std::setlocale(LC_CTYPE, "");
    if (localeIsUtf8()) {
      kind_ = Kind::Unicode;
    } else {
      const char* codeset = nl_langinfo(CODESET);
      kind_ = namesShiftJis(codeset != nullptr ? codeset : "") ? Kind::ShiftJis : Kind::Other;
    }
  }
  return *kind_;
}

Cp932Codec& LocaleCharset::codec() {
  if (!codec_) codec_ = std::make_unique<Cp932Codec>();
  return *codec_;
}

std::optional<std::string> LocaleCharset::fromCp932(std::string_view character) {
  if (kind() != Kind::Unicode) return std::nullopt;
  return codec().toUtf8(character);
}

std::optional<Bytes> LocaleCharset::toCp932(std::string_view character) {
  if (kind() != Kind::Unicode) return std::nullopt;
  return codec().fromUtf8(character);
}

int LocaleCharset::columns(std::string_view character) {
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t n = std::mbrtowc(&wide, character.data(), character.size(), &state);
  // Both error results of mbrtowc are huge size_t values, so the comparison catches them.
  if (n == 0 || n > character.size()) return -1;
  return wcwidth(wide);
}

}  // namespace oblimaru
