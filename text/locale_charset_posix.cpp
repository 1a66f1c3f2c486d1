#include "text/locale_charset_posix.h"

#include <langinfo.h>
#include <wchar.h>

#include <cctype>
#include <clocale>
#include <cstring>
#include <cwchar>

namespace oblimaru {

std::string localeCharset() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr ? codeset : "";
}

bool localeIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool namesShiftJis(std::string_view charset) {
  std::string plain;
  for (char c : charset) {
    if (c != '-' && c != '_')
      plain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return plain == "SHIFTJIS" || plain == "SJIS" || plain == "CP932" || plain == "WINDOWS31J" ||
         plain == "MSKANJI";
}

bool localeIsAscii() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
         std::strcmp(codeset, "ASCII") == 0;
}

TerminalCharset::Kind LocaleCharset::kind() {
  if (!kind_) {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (localeIsUtf8()) {
      kind_ = Kind::Unicode;
    } else if (namesShiftJis(codeset != nullptr ? codeset : "")) {
      kind_ = Kind::ShiftJis;
    } else {
      // Any other set (EUC-JP...) through iconv; the C locale's ASCII has
      // nothing beyond ASCII, so nothing converts there.
      kind_ = Kind::Other;
      if (codeset != nullptr && !localeIsAscii()) codesetName_ = codeset;
    }
  }
  return *kind_;
}

Cp932Codec* LocaleCharset::codec() {
  const Kind k = kind();
  if (k == Kind::ShiftJis || (k == Kind::Other && codesetName_.empty())) return nullptr;
  if (!codec_) {
    codec_ = k == Kind::Unicode ? std::make_unique<Cp932Codec>()
                                : std::make_unique<Cp932Codec>(codesetName_.c_str());
  }
  return codec_.get();
}

std::optional<std::string> LocaleCharset::fromCp932(std::string_view character) {
  Cp932Codec* c = codec();
  if (c == nullptr) return std::nullopt;
  return c->toUtf8(character);
}

std::optional<Bytes> LocaleCharset::toCp932(std::string_view character) {
  Cp932Codec* c = codec();
  if (c == nullptr) return std::nullopt;
  return c->fromUtf8(character);
}

int LocaleCharset::characterLength(std::string_view bytes) {
  (void)kind();  // the locale adopted
  std::mbstate_t state{};
  const std::size_t n = std::mbrlen(bytes.data(), bytes.size(), &state);
  if (n == static_cast<std::size_t>(-2)) return 0;
  if (n == static_cast<std::size_t>(-1)) return -1;
  return n == 0 ? 1 : static_cast<int>(n);
}

int LocaleCharset::columns(std::string_view character) {
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t n = std::mbrtowc(&wide, character.data(), character.size(), &state);
  if (n == 0 || n > character.size()) return -1;
  return wcwidth(wide);
}

}  // namespace oblimaru
