/*
 * Decodes the first key at the front of a byte buffer and reports how many bytes it used, keeping
 * no state between calls. decodeKey branches on the first byte: ESC goes through decodeEscape to
 * decodeCsi or decodeSs3, other bytes below 80h except 00h stand for themselves, and the rest go
 * by the encoding. An incomplete result uses no bytes, so the caller asks again with more of them
 * or with complete set. Non-empty input with complete set uses at least one byte, so a loop over
 * the buffer ends.
 */
#include "console/key_decoder.h"

#include <algorithm>
#include <vector>

namespace oblimaru {

namespace {

// Control sequences longer than this are not keys; they are dropped.
constexpr size_t kLongestSequence = 32;

DecodedKey key(size_t length, Bytes bytes) {
  return {DecodedKey::Kind::Key, length, std::move(bytes), {}};
}
DecodedKey functionKey(size_t length, char code) { return key(length, Bytes{'\0', code}); }
DecodedKey dropped(size_t length) { return {DecodedKey::Kind::Dropped, length, {}, {}}; }
DecodedKey incomplete() { return {}; }

// CTRL or ALT (the PC-9800's GRPH) in an xterm modifier parameter.
bool controlOrAlt(int modifier) { return modifier > 1 && ((modifier - 1) & 0x6) != 0; }

// The result holds at least one number, so p[0] can be read without a check: an empty text gives
// {0}, "1;5" gives {1, 5} and "3;" gives {3, 0}.
std::vector<int> parameters(std::string_view text) {
  std::vector<int> numbers{0};
  for (char c : text) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9' && numbers.back() < 100000) {
      // The limit is tested before the digit is added, so a number stays below 1000000 and later
      // digits are ignored instead of overflowing the int.
      numbers.back() = numbers.back() * 10 + (c - '0');
    }
  }
  return numbers;
}

// An editing key (cursor keys, Home, End, Insert, Delete, the page keys):
// dropped when pressed with CTRL or ALT, as the system drops them with CTRL
// or GRPH.
DecodedKey editingKey(size_t length, char code, int modifier) {
  // The modifier less 1 is a bit mask: 5 gives 4 (CTRL) and 3 gives 2 (ALT), both dropped, while 2
  // gives 1 (SHIFT) and stays a key.
  return controlOrAlt(modifier) ? dropped(length) : functionKey(length, code);
}

// Needs "ESC[" at the front. For "ESC[1;5D" the scan stops at index 5, so length is 6, p is {1, 5}
// and ctrl-left is dropped.
DecodedKey decodeCsi(std::string_view bytes, bool complete, bool replyExpected) {
  size_t i = 2;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x30 &&
         static_cast<unsigned char>(bytes[i]) <= 0x3F) {
    ++i;
  }
  const size_t parameterEnd = i;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x20 &&
         static_cast<unsigned char>(bytes[i]) <= 0x2F) {
    ++i;
  }
  // Tested before the end of the input, so that a sequence with no final byte is not waited for
  // without limit.
  if (i >= kLongestSequence) return dropped(i);
  if (i == bytes.size()) return complete ? dropped(i) : incomplete();
  const auto final = static_cast<unsigned char>(bytes[i]);
  // The byte at i stays in the buffer: "ESC[1" and then 03h drops three bytes, and 03h is the next
  // key.
  if (final < 0x40 || final > 0x7E) return dropped(i);  // broken off by another byte
  const size_t length = i + 1;
  const std::string_view text = bytes.substr(2, parameterEnd - 2);
  const bool privateMarker = !text.empty() && (text[0] < '0' || text[0] > ';');
  const std::vector<int> p = parameters(text);
  const int modifier = p.size() > 1 ? p[1] : 1;

  if (privateMarker) return dropped(length);  // mouse reports and the like
  switch (final) {
    case 'R':
      // With two numbers and a reply expected, even row 1 is a reply; unexpected, row 1 is F3 and
      // other rows are dropped. Without exactly two numbers it is F3.
      if (p.size() == 2 && (replyExpected || p[0] != 1)) {
        if (!replyExpected) return dropped(length);  // a reply nobody waits for
        return {DecodedKey::Kind::CursorReply, length, {}, {p[0], p[1]}};
      }
      return functionKey(length, keycode::kF1 + 2);
    case 'P':
    case 'Q':
    case 'S':
      return functionKey(length, static_cast<char>(keycode::kF1 + (final - 'P')));
    case 'A':
      return editingKey(length, keycode::kUp, modifier);
    case 'B':
      return editingKey(length, keycode::kDown, modifier);
    case 'C':
      return editingKey(length, keycode::kRight, modifier);
    case 'D':
      return editingKey(length, keycode::kLeft, modifier);
    case 'H':
      return editingKey(length, keycode::kHome, modifier);
    case 'F':
      return editingKey(length, keycode::kEnd, modifier);
    case 'Z':
      return functionKey(length, keycode::kBackTab);
    case 'I':
    case 'O':
      return dropped(length);  // focus reports are not keys
    case '~':
      switch (p[0]) {
        case 1:
        case 7:
          return editingKey(length, keycode::kHome, modifier);
        case 2:
          return editingKey(length, keycode::kInsert, modifier);
        case 3:
          return editingKey(length, keycode::kDelete, modifier);
        case 4:
        case 8:
          return editingKey(length, keycode::kEnd, modifier);
        case 5:
          return editingKey(length, keycode::kPageUp, modifier);
        case 6:
          return editingKey(length, keycode::kPageDown, modifier);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
          return functionKey(length, static_cast<char>(keycode::kF1 + p[0] - 11));
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
          // The numbers skip 16, so F6 starts a new run: 17 gives 3Bh + 5 = 40h and 21 gives 44h,
          // F10.
          return functionKey(length, static_cast<char>(keycode::kF1 + 5 + p[0] - 17));
        case 23:
          return functionKey(length, keycode::kF11);
        case 24:
          return functionKey(length, keycode::kF12);
        case 200:
        case 201:
          // Only the markers go; the pasted text between them is decoded as ordinary keys.
          return dropped(length);  // bracketed paste markers
        default:
          return functionKey(length, keycode::kOther);
      }
    default:
      return functionKey(length, keycode::kOther);
  }
}

DecodedKey decodeSs3(std::string_view bytes) {
  switch (bytes[2]) {
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return functionKey(3, static_cast<char>(keycode::kF1 + (bytes[2] - 'P')));
    case 'A':
      return functionKey(3, keycode::kUp);
    case 'B':
      return functionKey(3, keycode::kDown);
    case 'C':
      return functionKey(3, keycode::kRight);
    case 'D':
      return functionKey(3, keycode::kLeft);
    case 'H':
      return functionKey(3, keycode::kHome);
    case 'F':
      return functionKey(3, keycode::kEnd);
    case 'M':
      return key(3, "\r");  // Enter on the keypad
    default:
      // The keypad in application mode: "j" to "y" stand for "*" to "9",
      // which are as contiguous in ASCII as the letters are.
      if (bytes[2] >= 'j' && bytes[2] <= 'y') {
        // "w" is 13 after "j", and 13 after "*" is "7".
        return key(3, Bytes(1, static_cast<char>(bytes[2] - 'j' + '*')));
      }
      return functionKey(3, keycode::kOther);
  }
}

DecodedKey decodeEscape(std::string_view bytes, bool complete, bool replyExpected) {
  if (bytes.size() == 1) return complete ? key(1, "\x1b") : incomplete();
  const char next = bytes[1];
  if (next == '[') return decodeCsi(bytes, complete, replyExpected);
  if (next == 'O') {
    if (bytes.size() >= 3) return decodeSs3(bytes);
    // ESC O with nothing after it is ALT with O: only the ESC is used, and "O" is the next key.
    return complete ? key(1, "\x1b") : incomplete();
  }
  // ALT (GRPH) with ESC, BS, TAB or CR: consumed and dropped.
  if (next == '\x1b' || next == '\x7f' || next == '\b' || next == '\t' || next == '\r' ||
      next == '\n') {
    return dropped(2);
  }
  // ALT with a character: the Escape key, then the character on its own.
  return key(1, "\x1b");
}

DecodedKey decodeUtf8(std::string_view bytes, bool complete) {
  const auto b = static_cast<unsigned char>(bytes[0]);
  size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // 80h to BFh only continue a character, C0h and C1h would begin overlong forms, and bytes above
  // F4h lie beyond U+10FFFF.
  if (b < 0xC2 || b > 0xF4) return key(1, "?");
  for (size_t i = 1; i < length; ++i) {
    if (i == bytes.size()) return complete ? key(i, "?") : incomplete();
    // The byte that breaks the character is not used: E3h 41h gives "?" for one byte, then "A".
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) return key(i, "?");
  }
  return {DecodedKey::Kind::Character, length, Bytes(bytes.substr(0, length)), {}};
}

DecodedKey decodeOther(std::string_view bytes, bool complete, const CharacterLength& measure) {
  const int length = measure ? measure(bytes) : -1;
  if (length < 0) return key(1, "?");
  if (length == 0) return complete ? key(bytes.size(), "?") : incomplete();
  // Keeps the count within the input if measure returns more than it was given.
  const auto n = std::min(static_cast<size_t>(length), bytes.size());
  return {DecodedKey::Kind::Character, n, Bytes(bytes.substr(0, n)), {}};
}

}  // namespace

DecodedKey decodeKey(std::string_view bytes, KeyEncoding encoding, bool complete,
                     bool replyExpected, const CharacterLength& characterLength) {
  if (bytes.empty()) return incomplete();
  const auto b = static_cast<unsigned char>(bytes[0]);
  // A 00h counts as no character, as the system's console poll gives it.
  if (b == 0x00) return dropped(1);
  if (b == 0x1B) return decodeEscape(bytes, complete, replyExpected);
  if (b < 0x80) return key(1, Bytes(1, static_cast<char>(b)));
  if (encoding == KeyEncoding::Utf8) return decodeUtf8(bytes, complete);
  if (encoding == KeyEncoding::Other) return decodeOther(bytes, complete, characterLength);
  if (isLeadByte(b)) {
    // These bytes are in code page 932 already, so they are a Key and not a Character to be
    // converted.
    if (bytes.size() >= 2) return key(2, Bytes(bytes.substr(0, 2)));
    return complete ? key(1, Bytes(1, static_cast<char>(b))) : incomplete();
  }
  return key(1, Bytes(1, static_cast<char>(b)));
}

}  // namespace oblimaru
