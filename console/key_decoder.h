// Turns the bytes a terminal sends for key presses into the keys pollKey
// returns: a character as its byte (or its code page 932 bytes), a function
// or editing key as 00h and a key code, and nothing for the combinations the
// system drops. Portable: the caller reads the bytes and converts the
// characters of the terminal's set.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "console/screen.h"
#include "text/bytes.h"

namespace oblimaru {

// How the terminal sends characters beyond ASCII: UTF-8, Shift-JIS, or
// another multibyte set (EUC-JP...) whose characters the caller measures.
enum class KeyEncoding { Utf8, ShiftJis, Other };

// For KeyEncoding::Other: the bytes of the character at the front of bytes;
// 0 when it is cut short, below 0 when the bytes begin no character of the set.
using CharacterLength = std::function<int(std::string_view bytes)>;

// Key codes after the 00h prefix (the IBM PC's extended codes, which the
// program never looks at beyond "a key came").
namespace keycode {
inline constexpr char kF1 = 0x3B;  // F1 to F10 are 3Bh to 44h
inline constexpr char kF11 = static_cast<char>(0x85);
inline constexpr char kF12 = static_cast<char>(0x86);
inline constexpr char kHome = 0x47;
inline constexpr char kUp = 0x48;
inline constexpr char kPageUp = 0x49;
inline constexpr char kLeft = 0x4B;
inline constexpr char kRight = 0x4D;
inline constexpr char kEnd = 0x4F;
inline constexpr char kDown = 0x50;
inline constexpr char kPageDown = 0x51;
inline constexpr char kInsert = 0x52;
inline constexpr char kDelete = 0x53;
inline constexpr char kBackTab = 0x0F;
inline constexpr char kOther = static_cast<char>(0xFF);  // a key sequence not in the table
}  // namespace keycode

struct DecodedKey {
  enum class Kind {
    Incomplete,   // the first key has not fully arrived; nothing consumed
    Key,          // key holds the bytes to return
    Character,    // key holds one whole character of the terminal's set, to be converted
    Dropped,      // consumed without a key (a dropped combination, a stray reply)
    CursorReply,  // the answer to the cursor query, in reply
  };
  Kind kind = Kind::Incomplete;
  size_t length = 0;  // bytes consumed
  Bytes key;
  CursorPosition reply;
};

// Decodes the first key at the front of bytes. With complete, no more bytes
// are coming soon: a lone ESC is the Escape key and a cut sequence is
// dropped. With replyExpected, "ESC[row;colR" is the cursor reply (the same
// form is F3 with a modifier otherwise, when the row is 1). characterLength
// is used with KeyEncoding::Other only.
DecodedKey decodeKey(std::string_view bytes, KeyEncoding encoding, bool complete,
                     bool replyExpected, const CharacterLength& characterLength = {});

}  // namespace oblimaru
