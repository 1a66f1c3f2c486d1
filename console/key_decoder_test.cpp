#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oblimaru {
namespace {

using Kind = DecodedKey::Kind;

struct Case {
  const char* what;
  std::string bytes;
  KeyEncoding encoding;
  bool complete;
  bool replyExpected;
  Kind kind;
  size_t length;
  std::string key;
};

constexpr auto U = KeyEncoding::Utf8;
constexpr auto S = KeyEncoding::ShiftJis;

Bytes fn(char code) { return Bytes{'\0', code}; }

TEST(KeyDecoder, EachFormOfKey) {
  const std::vector<Case> cases = {
      {"a character", "ab", U, false, false, Kind::Key, 1, "a"},
      {"Ctrl-C is the key 03h", "\x03", U, false, false, Kind::Key, 1, "\x03"},
      {"00h is no character", std::string("\0a", 2), U, false, false, Kind::Dropped, 1, ""},
      {"a lone ESC waits for the rest", "\x1b", U, false, false, Kind::Incomplete, 0, ""},
      {"a lone ESC with nothing coming is Escape", "\x1b", U, true, false, Kind::Key, 1, "\x1b"},
      {"F1 from the keypad mode", "\x1bOPx", U, false, false, Kind::Key, 3, fn(keycode::kF1)},
      {"F4", "\x1bOS", U, false, false, Kind::Key, 3, fn(0x3E)},
      {"F5", "\x1b[15~", U, false, false, Kind::Key, 5, fn(0x3F)},
      {"F10", "\x1b[21~", U, false, false, Kind::Key, 5, fn(0x44)},
      {"F12", "\x1b[24~", U, false, false, Kind::Key, 5, fn(keycode::kF12)},
      {"shifted F1", "\x1b[1;2P", U, false, false, Kind::Key, 6, fn(keycode::kF1)},
      {"up", "\x1b[A", U, false, false, Kind::Key, 3, fn(keycode::kUp)},
      {"keypad 7 in application mode", "\x1bOw", U, false, false, Kind::Key, 3, "7"},
      {"keypad * in application mode", "\x1bOj", U, false, false, Kind::Key, 3, "*"},
      {"up in application mode", "\x1bOA", U, false, false, Kind::Key, 3, fn(keycode::kUp)},
      {"shift-up is still a key", "\x1b[1;2A", U, false, false, Kind::Key, 6, fn(keycode::kUp)},
      {"ctrl-left is dropped", "\x1b[1;5D", U, false, false, Kind::Dropped, 6, ""},
      {"alt-delete is dropped", "\x1b[3;3~", U, false, false, Kind::Dropped, 6, ""},
      {"delete", "\x1b[3~", U, false, false, Kind::Key, 4, fn(keycode::kDelete)},
      {"page down", "\x1b[6~", U, false, false, Kind::Key, 4, fn(keycode::kPageDown)},
      {"alt-ESC is dropped", "\x1b\x1b", U, false, false, Kind::Dropped, 2, ""},
      {"alt-backspace is dropped", "\x1b\x7f", U, false, false, Kind::Dropped, 2, ""},
      {"alt-tab is dropped", "\x1b\t", U, false, false, Kind::Dropped, 2, ""},
      {"alt-enter is dropped", "\x1b\r", U, false, false, Kind::Dropped, 2, ""},
      {"alt-x is Escape, then x", "\x1bx", U, false, false, Kind::Key, 1, "\x1b"},
      {"a cut sequence waits", "\x1b[1;", U, false, false, Kind::Incomplete, 0, ""},
      {"a cut sequence with nothing coming is dropped", "\x1b[1;", U, true, false, Kind::Dropped, 4,
       ""},
      {"a sequence broken off by another byte", "\x1b[1\x03", U, false, false, Kind::Dropped, 3,
       ""},
      {"an overlong sequence is dropped", "\x1b[" + std::string(40, '1'), U, false, false,
       Kind::Dropped, 42, ""},
      {"an unknown sequence is still a key", "\x1b[99~", U, false, false, Kind::Key, 5,
       fn(keycode::kOther)},
      {"mouse reports are dropped", "\x1b[<0;3;4M", U, false, false, Kind::Dropped, 9, ""},
      {"focus reports are dropped", "\x1b[I", U, false, false, Kind::Dropped, 3, ""},
      {"the cursor reply", "\x1b[12;40Rk", U, false, true, Kind::CursorReply, 8, ""},
      {"a reply nobody waits for is dropped", "\x1b[12;40R", U, false, false, Kind::Dropped, 8, ""},
      {"row 1 unexpected is F3 with a modifier", "\x1b[1;5R", U, false, false, Kind::Key, 6,
       fn(0x3D)},
      {"a UTF-8 character whole", "\xe3\x81\x82z", U, false, false, Kind::Character, 3,
       "\xe3\x81\x82"},
      {"a UTF-8 character waits for its rest", "\xe3\x81", U, false, false, Kind::Incomplete, 0,
       ""},
      {"a cut UTF-8 character is ?", "\xe3\x81", U, true, false, Kind::Key, 2, "?"},
      {"a stray continuation byte is ?", "\x81", U, false, false, Kind::Key, 1, "?"},
      {"a broken UTF-8 character is ?", "\xe3\x41", U, false, false, Kind::Key, 1, "?"},
      {"Shift-JIS: lead and trail", "\x82\xa0", S, false, false, Kind::Key, 2, "\x82\xa0"},
      {"Shift-JIS: a lead byte waits for its trail", "\x82", S, false, false, Kind::Incomplete, 0,
       ""},
      {"Shift-JIS: a lone lead byte at the end", "\x82", S, true, false, Kind::Key, 1, "\x82"},
      {"Shift-JIS: a katakana byte alone", "\xb1\x82", S, false, false, Kind::Key, 1, "\xb1"},
  };
  for (const Case& c : cases) {
    DecodedKey k = decodeKey(c.bytes, c.encoding, c.complete, c.replyExpected);
    EXPECT_EQ(k.kind, c.kind) << c.what;
    EXPECT_EQ(k.length, c.length) << c.what;
    EXPECT_EQ(k.key, c.key) << c.what;
  }
  DecodedKey reply = decodeKey("\x1b[12;40R", U, false, true);
  EXPECT_EQ(reply.reply, (CursorPosition{12, 40}));
}

// EUC-JP's lengths, as the locale would measure them: 8Eh a half-width
// katakana and its byte, 8Fh a three-byte character, A1h to FEh two bytes.
int eucJpLength(std::string_view bytes) {
  const auto b = static_cast<unsigned char>(bytes[0]);
  const int length = b == 0x8F ? 3 : (b == 0x8E || b >= 0xA1) ? 2 : -1;
  if (length < 0) return -1;
  return static_cast<int>(bytes.size()) < length ? 0 : length;
}

TEST(KeyDecoder, AnotherSetsCharactersAsTheCallerMeasuresThem) {
  constexpr auto O = KeyEncoding::Other;
  const std::vector<Case> cases = {
      {"a two-byte character whole", "\xa4\xa2z", O, false, false, Kind::Character, 2, "\xa4\xa2"},
      {"a three-byte character whole", "\x8f\xb0\xa1", O, false, false, Kind::Character, 3,
       "\x8f\xb0\xa1"},
      {"a character waits for its rest", "\x8f\xb0", O, false, false, Kind::Incomplete, 0, ""},
      {"a cut character with nothing coming is ?", "\x8f\xb0", O, true, false, Kind::Key, 2, "?"},
      {"a byte that begins no character is ?", "\x85\xa4", O, false, false, Kind::Key, 1, "?"},
      {"ASCII and keys as ever", "q", O, false, false, Kind::Key, 1, "q"},
      {"F1", "OP", O, false, false, Kind::Key, 3, fn(keycode::kF1)},
  };
  for (const Case& c : cases) {
    DecodedKey k = decodeKey(c.bytes, c.encoding, c.complete, c.replyExpected, eucJpLength);
    EXPECT_EQ(k.kind, c.kind) << c.what;
    EXPECT_EQ(k.length, c.length) << c.what;
    EXPECT_EQ(k.key, c.key) << c.what;
  }
}

TEST(KeyDecoder, AnyBytesAreConsumedWithinBounds) {
  // Every one- and two-byte input and every cut of a long sequence: the
  // decoder never consumes more than it was given and always makes progress
  // when nothing more is coming.
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; b += 7) {
      inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  const std::string sequence = "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15~";
  for (size_t n = 1; n <= sequence.size(); ++n) inputs.push_back(sequence.substr(0, n));
  for (const std::string& in : inputs) {
    for (auto encoding : {U, S, KeyEncoding::Other}) {
      for (bool reply : {false, true}) {
        DecodedKey k = decodeKey(in, encoding, true, reply, eucJpLength);
        ASSERT_GE(k.length, 1u) << testing::PrintToString(in);
        ASSERT_LE(k.length, in.size()) << testing::PrintToString(in);
        DecodedKey waiting = decodeKey(in, encoding, false, reply, eucJpLength);
        ASSERT_LE(waiting.length, in.size()) << testing::PrintToString(in);
      }
    }
  }
}

}  // namespace
}  // namespace oblimaru
