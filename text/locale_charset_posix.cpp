#include "text/locale_charset_posix.h"

#include <iconv.h>
#include <langinfo.h>
#include <wchar.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace oblimaru {

namespace {

// The name of the C library's current LC_CTYPE character set
// (nl_langinfo(CODESET)): "UTF-8", "EUC-JP", "ANSI_X3.4-1968" under C...
std::string codesetName() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr ? codeset : "";
}

bool namesUtf8(const std::string& codeset) { return codeset == "UTF-8" || codeset == "utf8"; }

// True when a character set name names Shift-JIS or code page 932, whatever
// its case, "-" and "_".
bool namesShiftJis(std::string_view charset) {
  std::string plain;
  for (char c : charset) {
    if (c != '-' && c != '_')
      plain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return plain == "SHIFTJIS" || plain == "SJIS" || plain == "CP932" || plain == "WINDOWS31J" ||
         plain == "MSKANJI";
}

// The C locale's ASCII, which has no character beyond it.
bool namesAscii(const std::string& codeset) {
  return codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII";
}

// LC_ALL set to the C locale by name: the one way to ask for the bytes as
// they are.
bool cLocaleAskedFor() {
  const char* all = std::getenv("LC_ALL");
  return all != nullptr && (std::strcmp(all, "C") == 0 || std::strcmp(all, "POSIX") == 0);
}

}  // namespace

LocaleSet decideLocaleSet(std::span<const char* const> utf8Locales) {
  std::setlocale(LC_CTYPE, "");
  LocaleSet set;
  const std::string codeset = codesetName();
  if (!namesAscii(codeset)) {
    set.kind = namesUtf8(codeset)       ? LocaleSet::Kind::Utf8
               : namesShiftJis(codeset) ? LocaleSet::Kind::ShiftJis
                                        : LocaleSet::Kind::Other;
    set.charset = set.kind == LocaleSet::Kind::Utf8 ? "UTF-8" : codeset;
    return set;
  }
  if (cLocaleAskedFor()) return set;  // the system's bytes
  set.kind = LocaleSet::Kind::Utf8;
  set.charset = "UTF-8";
  // The C locale cannot decode UTF-8: LC_CTYPE alone, in this process only,
  // to a UTF-8 locale that is there.
  for (const char* name : utf8Locales) {
    if (std::setlocale(LC_CTYPE, name) != nullptr && namesUtf8(codesetName())) return set;
  }
  std::setlocale(LC_CTYPE, "C");
  set.libraryDecodes = false;
  return set;
}

const LocaleSet& localeSet() {
  static const LocaleSet set = decideLocaleSet();
  return set;
}

TerminalCharset::Kind LocaleCharset::kind() {
  switch (set().kind) {
    case LocaleSet::Kind::Utf8:
      return Kind::Unicode;
    case LocaleSet::Kind::ShiftJis:
      return Kind::ShiftJis;
    case LocaleSet::Kind::Other:
    case LocaleSet::Kind::SystemBytes:
      break;
  }
  // Any other set (EUC-JP...) through iconv; the system's bytes have nothing
  // beyond ASCII converted.
  return Kind::Other;
}

Cp932Codec* LocaleCharset::codec() {
  const LocaleSet& s = set();
  if (s.kind == LocaleSet::Kind::ShiftJis || s.kind == LocaleSet::Kind::SystemBytes) {
    return nullptr;
  }
  if (!codec_) codec_ = std::make_unique<Cp932Codec>(s.charset);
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
  std::mbstate_t state{};
  const std::size_t n = std::mbrlen(bytes.data(), bytes.size(), &state);
  if (n == static_cast<std::size_t>(-2)) return 0;
  if (n == static_cast<std::size_t>(-1)) return -1;
  return n == 0 ? 1 : static_cast<int>(n);
}

int LocaleCharset::columns(std::string_view character) {
  if (!set().libraryDecodes) {
    // The width code page 932 gives the character: a double-byte one is two
    // columns wide, as on the terminals it was made for.
    Cp932Codec* c = codec();
    const std::optional<Bytes> bytes = c != nullptr ? c->fromUtf8(character) : std::nullopt;
    if (!bytes || bytes->empty()) return -1;
    return bytes->size() >= 2 ? 2 : 1;
  }
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t n = std::mbrtowc(&wide, character.data(), character.size(), &state);
  if (n == 0 || n > character.size()) return -1;
  return wcwidth(wide);
}

std::string utf8ToCharset(std::string_view utf8, const std::string& set) {
  if (set == "UTF-8") return std::string(utf8);
  iconv_t cd = ::iconv_open(set.c_str(), "UTF-8");
  if (reinterpret_cast<std::intptr_t>(cd) == -1) return std::string(utf8);  // (iconv_t)-1
  std::string out;
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  std::string buffer(utf8.size() * 2 + 16, '\0');
  while (inLeft > 0) {
    char* o = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A character the set lacks: one '?' for the whole character.
      out += '?';
      do {
        ++in;
        --inLeft;
      } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace oblimaru
