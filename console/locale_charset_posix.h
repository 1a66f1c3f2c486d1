// The terminal's character set on POSIX: the user's locale (LC_CTYPE),
// adopted only when a text or a key beyond ASCII first needs it, since
// setlocale and iconv cost time that an ASCII-only run never pays.
#pragma once

#include <memory>
#include <optional>

#include "console/glyphs.h"
#include "gen/cp932.h"

namespace oblimaru {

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
