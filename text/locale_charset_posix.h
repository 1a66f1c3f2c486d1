// The locale's character set on POSIX: the set the user's LC_CTYPE gives the
// programs' text, decided in one place for all three programs, and the
// terminal's character set over it. The locale is adopted only when a text
// or a key beyond ASCII first needs it, since setlocale and iconv cost time
// that an ASCII-only run never pays.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "text/cp932.h"
#include "text/terminal_charset.h"

namespace oblimaru {

// The character set the programs write and read text in.
struct LocaleSet {
  enum class Kind {
    // UTF-8: a UTF-8 locale, and also the C and POSIX locales a login without
    // LANG gives (cron, `su -`, service managers), whose ASCII cannot hold
    // the file's text.
    Utf8,
    ShiftJis,  // the files' own bytes: nothing is converted
    Other,     // another set iconv converts to (EUC-JP...)
    // LC_ALL set to C or POSIX: the bytes as they are, asked for by name (a
    // script that wants the file's exact bytes). Nothing beyond ASCII is
    // converted; a terminal shows "?" and "〓" for it.
    SystemBytes,
  };
  Kind kind = Kind::SystemBytes;
  // The set by the name iconv knows it: "UTF-8", "EUC-JP", "SHIFT_JIS"...;
  // empty for SystemBytes.
  std::string charset;
  // Whether the C library's LC_CTYPE decodes the set (mbrtowc, wcwidth):
  // false where a C locale is taken as UTF-8 and no UTF-8 locale is
  // installed, so widths come from code page 932 instead.
  bool libraryDecodes = true;
};

// Adopts the user's LC_CTYPE and decides its set, once in a process: the
// set the locale names; for the C and POSIX locales (unless LC_ALL names
// them) UTF-8, with LC_CTYPE switched inside the process to C.UTF-8, else to
// another installed UTF-8 locale. The environment the programs' commands get
// is never changed.
const LocaleSet& localeSet();

// The UTF-8 locales LC_CTYPE is switched to for a C locale, the first one
// installed: "UTF-8" is the BSDs' and macOS's name.
inline constexpr std::array<const char*, 3> kUtf8Locales = {"C.UTF-8", "en_US.UTF-8", "UTF-8"};

// The decision itself, made again at each call, trying the given UTF-8
// locales (its tests change the environment between calls).
LocaleSet decideLocaleSet(std::span<const char* const> utf8Locales = kUtf8Locales);

// UTF-8 text converted to the character set `set` names for iconv, one '?'
// for each character the set lacks; the text as it is when the set is UTF-8
// or iconv does not know it.
std::string utf8ToCharset(std::string_view utf8, const std::string& set);

// The terminal's character set: the locale's set.
class LocaleCharset final : public TerminalCharset {
 public:
  // The process's locale set (localeSet), or a set given as it is.
  LocaleCharset() = default;
  explicit LocaleCharset(LocaleSet set) : given_(std::move(set)) {}

  Kind kind() override;
  std::optional<std::string> fromCp932(std::string_view character) override;
  std::optional<Bytes> toCp932(std::string_view character) override;
  int columns(std::string_view character) override;

  // Whether characters beyond ASCII are converted to and from the set (not
  // on a Shift-JIS terminal, nor for the system's bytes).
  bool converts() { return codec() != nullptr; }
  // The bytes of the locale's character at the front of bytes; 0 when it is
  // cut short, below 0 when the bytes begin no character. For a set of the
  // Other kind (UTF-8 keys are decoded by their own rule).
  int characterLength(std::string_view bytes);

 private:
  // The converter for the locale's set; none for Shift-JIS or the system's
  // bytes.
  Cp932Codec* codec();
  const LocaleSet& set() const { return given_ ? *given_ : localeSet(); }

  std::optional<LocaleSet> given_;
  std::unique_ptr<Cp932Codec> codec_;
};

}  // namespace oblimaru
