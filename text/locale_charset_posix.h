// The locale's character set on POSIX: what the C library's LC_CTYPE names,
// and the terminal's character set over it. The user's locale is adopted
// only when a text or a key beyond ASCII first needs it, since setlocale and
// iconv cost time that an ASCII-only run never pays.
#pragma once

#include <memory>
#include <optional>

#include "text/cp932.h"
#include "text/terminal_charset.h"

namespace oblimaru {

// True when the C library's current LC_CTYPE character set is UTF-8.
bool localeIsUtf8();

// True when a character set name (a locale's CODESET) names Shift-JIS or
// code page 932, whatever its case, "-" and "_".
bool namesShiftJis(std::string_view charset);

// True when the current LC_CTYPE is the C locale's ASCII, which has no
// character to convert to.
bool localeIsAscii();

// The name of the C library's current LC_CTYPE character set
// (nl_langinfo(CODESET)): "UTF-8", "EUC-JP", "ANSI_X3.4-1968" under C...
std::string localeCharset();

// The terminal's character set: the user's locale.
class LocaleCharset final : public TerminalCharset {
 public:
  Kind kind() override;
  std::optional<std::string> fromCp932(std::string_view character) override;
  std::optional<Bytes> toCp932(std::string_view character) override;
  int columns(std::string_view character) override;

  // Whether characters beyond ASCII are converted to and from the set (not
  // on a Shift-JIS terminal, nor under the C locale).
  bool converts() { return codec() != nullptr; }
  // The bytes of the locale's character at the front of bytes; 0 when it is
  // cut short, below 0 when the bytes begin no character.
  int characterLength(std::string_view bytes);

 private:
  // The converter for the locale's set; none for Shift-JIS or ASCII.
  Cp932Codec* codec();

  std::optional<Kind> kind_;
  std::string codesetName_;
  std::unique_ptr<Cp932Codec> codec_;
};

}  // namespace oblimaru
