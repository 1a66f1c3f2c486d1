// Code page 932 conversion through Windows' own tables
// (MultiByteToWideChar/WideCharToMultiByte); there is no iconv on Windows.
#include <windows.h>

#include <cstring>

#include "text/cp932.h"
#include "text/utf16_windows.h"

namespace oblimaru {

namespace {

// UTF-16 to the code page, nullopt when a character has no form in it.
std::optional<std::string> fromWide(UINT codePage, std::wstring_view text) {
  if (text.empty()) return std::string();
  BOOL usedDefault = FALSE;
  // WC_NO_BEST_FIT_CHARS: a character must map exactly (no ¥ for a backslash
  // look-alike); the UTF-8 code page takes neither flag nor default.
  DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL* defaultFlag = codePage == CP_UTF8 ? nullptr : &usedDefault;
  int length = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, defaultFlag);
  if (length <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(),
                      length, nullptr, defaultFlag);
  if (usedDefault) return std::nullopt;
  return out;
}

// Bytes of the code page to UTF-16, nullopt when any is invalid.
std::optional<std::wstring> toWideStrict(UINT codePage, std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                   static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                      out.data(), length);
  return out;
}

}  // namespace

std::wstring cp932ToWide(std::string_view bytes) {
  if (bytes.empty()) return {};
  int length =
      MultiByteToWideChar(932, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(932, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), length);
  return out;
}

Bytes wideToCp932(std::wstring_view text) {
  if (text.empty()) return {};
  // No best fit: é must not become e (another file's name); "?" makes a
  // name that no file can have.
  int length = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  Bytes out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), length, nullptr, nullptr);
  return out;
}

std::optional<std::wstring> cp932CharacterToWide(std::string_view character) {
  if (character.size() == 1) {
    // Windows' table gives the single bytes code page 932 leaves unassigned
    // private code points of its own (80h as U+0080, A0h and FDh to FFh as
    // U+F8F0 to U+F8F3) instead of refusing them; they are no characters.
    auto b = static_cast<unsigned char>(character[0]);
    if (b == 0x80 || b == 0xA0 || b >= 0xFD || isLeadByte(b)) return std::nullopt;
  }
  return toWideStrict(932, character);
}

// Windows converts between code page 932 and UTF-16 only, so the other side
// is UTF-8 (through UTF-16) or nothing: a codec for another character set is
// not usable.
struct Cp932Codec::Impl {
  std::string name;
  bool utf8 = true;
};

Cp932Codec::Cp932Codec() : Cp932Codec("UTF-8") {}
Cp932Codec::Cp932Codec(const char* charset) : impl_(std::make_unique<Impl>()) {
  impl_->name = charset;
  std::string folded;
  for (char c : impl_->name) {
    if (c != '-' && c != '_') folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  impl_->utf8 = folded == "UTF8";
}
Cp932Codec::~Cp932Codec() = default;

bool Cp932Codec::usable() const { return impl_->utf8; }

const std::string& Cp932Codec::name() const { return impl_->name; }

Conversion Cp932Codec::fromCp932(std::string_view text) {
  // A character at a time, so that the conversion stops at the first one
  // code page 932 has no character for.
  Conversion out;
  while (out.converted < text.size()) {
    const std::size_t length =
        isLeadByte(text[out.converted]) && out.converted + 1 < text.size() ? 2 : 1;
    auto utf8 = toUtf8(text.substr(out.converted, length));
    if (!utf8) break;
    out.out += *utf8;
    out.converted += length;
  }
  return out;
}

// UTF-8, the only other set here, keeps no state between characters.
bool Cp932Codec::hasShiftStates() { return false; }

Conversion Cp932Codec::toCp932(std::string_view text) {
  Conversion out;
  while (out.converted < text.size()) {
    const auto b = static_cast<unsigned char>(text[out.converted]);
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (out.converted + length > text.size()) break;
    auto bytes = fromUtf8(text.substr(out.converted, length));
    if (!bytes) break;
    out.out += *bytes;
    out.converted += length;
  }
  return out;
}

std::optional<std::string> Cp932Codec::toUtf8(std::string_view character) {
  if (character.empty()) return std::nullopt;
  auto wide = cp932CharacterToWide(character);
  if (!wide) return std::nullopt;
  return fromWide(CP_UTF8, *wide);
}

std::optional<Bytes> Cp932Codec::fromUtf8(std::string_view character) {
  auto wide = toWideStrict(CP_UTF8, character);
  if (!wide || wide->empty()) return std::nullopt;
  return fromWide(932, *wide);
}

}  // namespace oblimaru
