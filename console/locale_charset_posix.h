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

 private:
  // The converter for the locale's set; none for Shift-JIS or ASCII.
  Cp932Codec* codec();

  std::optional<Kind> kind_;
  std::string codesetName_;
  std::unique_ptr<Cp932Codec> codec_;
};

}  // namespace oblimaru
