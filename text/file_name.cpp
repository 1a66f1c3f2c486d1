#include "text/file_name.h"

#include <cstdio>

#include "text/utf8.h"

namespace oblimaru {

namespace {

// Bytes the shell gives a meaning anywhere in a word.
constexpr std::string_view kShellSpecial = " \t\n!\"$&'()*;<=>?[\\^`|";
// Bytes that keep a meaning inside double quotes.
constexpr std::string_view kSpecialInDoubleQuotes = "\"$`\\!";

// The length of the character at the front of text when it is one to show
// as it is: printable ASCII or a well-formed UTF-8 character outside C1;
// 0 for a byte to write as \xHH.
std::size_t printableLength(std::string_view text) {
  const auto b = static_cast<unsigned char>(text[0]);
  if (b < 0x20 || b == 0x7F) return 0;
  if (b < 0x80) return 1;
  const std::size_t length = utf8SequenceLength(text);
  if (length == 0) return 0;
  const std::uint32_t code = utf8CodePoint(text.substr(0, length));
  return code >= 0x80 && code <= 0x9F ? 0 : length;
}

}  // namespace

std::string shellEscaped(std::string_view name) {
  if (name.empty()) return "''";
  bool control = false, special = false, singleQuote = false, doubleQuoteSpecial = false;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = printableLength(name.substr(i));
    if (length == 0) {
      control = true;
      break;
    }
    if (length == 1) {
      const char c = name[i];
      if (kShellSpecial.find(c) != std::string_view::npos || (i == 0 && (c == '#' || c == '~'))) {
        special = true;
      }
      singleQuote = singleQuote || c == '\'';
      doubleQuoteSpecial =
          doubleQuoteSpecial || kSpecialInDoubleQuotes.find(c) != std::string_view::npos;
    }
    i += length;
  }
  if (control) {
    std::string out = "$'";
    for (std::size_t i = 0; i < name.size();) {
      const std::size_t length = printableLength(name.substr(i));
      if (length == 0) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(name[i]));
        out += hex;
        ++i;
        continue;
      }
      if (name[i] == '\\' || name[i] == '\'') out += '\\';
      out += name.substr(i, length);
      i += length;
    }
    return out + "'";
  }
  if (!special) return std::string(name);
  if (singleQuote && !doubleQuoteSpecial) return "\"" + std::string(name) + "\"";
  std::string out = "'";
  for (const char c : name) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace oblimaru
