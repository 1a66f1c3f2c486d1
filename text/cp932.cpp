// The conversions of Cp932Codec that only combine its one-character ones:
// the same on every platform.
#include "text/cp932.h"

#include <optional>
#include <string>

namespace oblimaru {

std::string Cp932Codec::textToTarget(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t width = (isLeadByte(text[i]) && i + 1 < text.size()) ? 2 : 1;
    std::string_view character = text.substr(i, width);
    // ASCII is the same in both; a character the set cannot take stays as it is.
    std::optional<std::string> converted;
    if (static_cast<unsigned char>(text[i]) >= 0x80) converted = toUtf8(character);
    if (converted) {
      out += *converted;
    } else {
      out += character;
    }
    i += width;
  }
  return out;
}

}  // namespace oblimaru
