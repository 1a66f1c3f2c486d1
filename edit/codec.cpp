/*
 * Converts between a file's code page 932 bytes and an editor's text, refusing what would not
 * survive the round trip. Decoding copies ASCII runs and looks up the other characters in a cache,
 * where each was converted there and back once; if that is not proof enough, the whole text is
 * encoded again and compared. Encoding goes line by line, so that a refusal has a place. Text for
 * display uses the same cache but escapes what decoding would refuse. The cache belongs to one
 * character set, held by reference, which must outlive the codec.
 */
#include "edit/codec.h"

#include <cstdio>

#include "text/utf8.h"

namespace oblimaru::edit {

namespace {

constexpr char kCtrlZ = '\x1A';

// The cast matters where char is signed: without it 88h would print as FFFFFF88. The bytes ED 40
// give "ED40h".
std::string hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
    out += two;
  }
  return out + "h";
}

// CR, LF and Ctrl-Z lie below 40h, so a lead byte cannot take one as its trail: 88 0D is a lone
// lead byte, not a character.
bool isTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Where byte `offset` of the file stands, its lines as the reader ends them.
TextPosition positionOf(std::string_view bytes, std::size_t offset) {
  LineIndex lines;
  lines.add(0, bytes.substr(0, offset));
  return lines.positionOf(offset);
}

}  // namespace

std::string toString(const TextPosition& at) {
  return std::to_string(at.line) + ":" + std::to_string(at.column);
}

EditCodec::EditCodec(Cp932Codec& charset) : charset_(charset) {}

bool EditCodec::asciiIsAscii() {
  // TAB and the 95 characters from 20h to 7Eh go through in one string. If a single one differs in
  // either direction, decode copies no runs and looks up each byte instead.
  if (!asciiIsAscii_) {
    std::string ascii = "\t";
    for (char c = 0x20; c < 0x7F; ++c) ascii += c;
    const Conversion there = charset_.fromCp932(ascii);
    const Conversion back = charset_.toCp932(there.out);
    asciiIsAscii_ = there.converted == ascii.size() && there.out == ascii &&
                    back.converted == there.out.size() && back.out == ascii;
  }
  return *asciiIsAscii_;
}

// Takes exactly one character, of one or two bytes. The reference holds only until the next call,
// which may grow characters_ and move its elements.
const EditCodec::Character& EditCodec::character(std::string_view code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(code[i]); };
  // A single byte gives a key up to FFh and a pair one from its lead byte up, such as 8C8Eh, so
  // the two kinds cannot collide.
  const std::uint16_t key =
      code.size() == 1 ? byte(0) : static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
  if (slots_.empty()) slots_.assign(0x10000, 0);
  // A slot holds the index plus one, which leaves 0 for "not met". Characters with a problem are
  // kept as well, so a refusal is also worked out once.
  if (const std::uint32_t slot = slots_[key]; slot != 0) return characters_[slot - 1];

  Character c;
  const Conversion text = charset_.fromCp932(code);
  if (text.converted != code.size() || text.out.empty()) {
    // Either code page 932 has no character here, or the editor's set has no
    // form for the one it has.
    Cp932Codec utf8;
    // Only chooses the wording: a code that UTF-8 can express is the editor's set's lack, one that
    // it cannot is code page 932's.
    const bool mapped = utf8.toUtf8(code).has_value();
    c.problem = (code.size() == 1 ? "the byte " : "the character ") + hex(code) +
                (mapped ? " has no form in the character set " + charset_.name()
                        : " has no mapping in code page 932");
  } else {
    const Conversion back = charset_.toCp932(text.out);
    if (back.converted != text.out.size() || back.out != code) {
      // NEC and IBM gave some characters two codes; a text holds the
      // character, and the character is written with one of them.
      c.problem = "the character " + hex(code) + " is a second code of a character written as " +
                  hex(back.out) + ": it would not come back";
    } else {
      c.text = text.out;
      // Stays set for the codec's life: from then on each decode that reaches its end proves the
      // whole text, even for files without this character.
      lineBytesInText_ = lineBytesInText_ || c.text.find_first_of("\r\n\x1A") != std::string::npos;
    }
  }
  characters_.push_back(std::move(c));
  slots_[key] = static_cast<std::uint32_t>(characters_.size());
  return characters_.back();
}

std::variant<DecodedFile, Refusal> EditCodec::decode(std::string_view bytes) {
  DecodedFile decoded;
  std::string& text = decoded.text;
  text.reserve(bytes.size() + bytes.size() / 4);
  auto refuse = [&](std::size_t offset, std::string reason) -> Refusal {
    return {positionOf(bytes, offset), std::move(reason)};
  };
  std::size_t end = bytes.size();
  // Only the last byte is set aside. With two Ctrl-Zs at the end, the first is still inside the
  // content and is refused below.
  if (end > 0 && bytes[end - 1] == kCtrlZ) {
    decoded.shape.ctrlZAtEnd = true;
    --end;
  }
  const bool copyAscii = asciiIsAscii();
  for (std::size_t i = 0; i < end;) {
    if (copyAscii) {
      std::size_t run = i;
      while (run < end && ((bytes[run] >= 0x20 && bytes[run] < 0x7F) || bytes[run] == '\t')) ++run;
      if (run > i) {
        text.append(bytes.data() + i, run - i);
        i = run;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\r') {
      // Measured against end, not the file's size: in "a", CR, Ctrl-Z the CR is bare.
      if (i + 1 >= end || bytes[i + 1] != '\n') {
        return refuse(i, "a CR without LF after it (the reading takes it as a line end)");
      }
      text += '\n';
      i += 2;
      continue;
    }
    if (b == '\n') return refuse(i, "an LF without CR before it (the reading drops it)");
    if (b == kCtrlZ) {
      return refuse(i, "a Ctrl-Z before the end of the file (the reading stops there)");
    }
    std::size_t width = 1;
    if (isLeadByte(b)) {
      if (i + 1 >= end || !isTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
        return refuse(i, "a lone lead byte " + hex(bytes.substr(i, 1)) +
                             " (a double-byte character cut short)");
      }
      width = 2;
    }
    const Character& c = character(bytes.substr(i, width));
    if (!c.problem.empty()) return refuse(i, c.problem);
    text += c.text;
    i += width;
  }
  const std::string_view content = bytes.substr(0, end);
  // A file holding nothing but a Ctrl-Z has empty content and counts as ended, like an empty file.
  decoded.shape.finalLineEnd = content.empty() || content.ends_with("\r\n");

  // Every character came back on its own, ASCII is the same bytes, and the
  // lines are the file's. In a set without shift states each character's
  // bytes read alone there, so the text gives the file back as it stands.
  if (!lineBytesInText_ && !charset_.hasShiftStates()) return decoded;
  // With shift states (or a character whose text holds a line-end byte) the
  // whole may still not come back: the text is offered only if it does.
  const auto again = encode(text, decoded.shape);
  const Bytes* back = std::get_if<Bytes>(&again);
  if (back == nullptr || *back != bytes) {
    // Stays 0 when encode refused the text, so the refusal then points at 1:1; otherwise it
    // becomes the first byte that differs.
    std::size_t differ = 0;
    if (back != nullptr) {
      while (differ < back->size() && differ < bytes.size() && (*back)[differ] == bytes[differ]) {
        ++differ;
      }
    }
    return refuse(differ, "the text would not give the file's bytes back from here");
  }
  return decoded;
}

std::string EditCodec::displayText(std::string_view bytes) {
  std::string text;
  auto escape = [&](std::string_view raw) {
    for (char c : raw) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(c));
      text += code;
    }
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      text += '\n';
      i += 2;
      continue;
    }
    if (b == '\n' || b == '\t') {
      text += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t width = 1;
    if (isLeadByte(b) && i + 1 < bytes.size() &&
        isTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
      width = 2;
    }
    const std::string_view code = bytes.substr(i, width);
    // Control characters skip the lookup and are escaped, so a Ctrl-Z shows as \x1A. TAB, LF and
    // CR LF were passed through above.
    const Character* c = b < 0x20 || b == 0x7F ? nullptr : &character(code);
    if (c != nullptr && c->problem.empty()) {
      text += c->text;
    } else {
      escape(code);
    }
    i += width;
  }
  return text;
}

TextPosition EditCodec::textPosition(std::string_view bytes, const TextPosition& inFile) {
  std::size_t start = 0;
  for (std::uint64_t line = 1; line < inFile.line; ++line) {
    const std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) return inFile;
    start = end + 1;
  }
  // The bytes before the place are turned into text and measured. After 8C 8E, column 3 in the
  // file becomes column 4 in UTF-8, where that character takes three bytes.
  std::string_view before = bytes.substr(start, static_cast<std::size_t>(inFile.column - 1));
  if (const auto end = before.find_first_of("\r\n"); end != std::string_view::npos) {
    return inFile;  // beyond the line's end: nothing to count
  }
  return {inFile.line, displayText(before).size() + 1};
}

// stop is how many bytes of the line converted, so the trouble begins at column stop + 1. Only for
// UTF-8 can the character be cut out and named.
Refusal EditCodec::encodeRefusal(std::uint64_t line, std::string_view lineText, std::size_t stop) {
  const TextPosition at{line, stop + 1};
  const std::string_view rest = lineText.substr(stop);
  const bool utf8 = charset_.name() == "UTF-8" || charset_.name() == "utf8";
  if (!utf8) return {at, "a character with no Shift-JIS form, or not valid " + charset_.name()};
  const std::size_t length = utf8SequenceLength(rest);
  if (length == 0) return {at, "bytes that are not valid UTF-8"};
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", utf8CodePoint(rest.substr(0, length)));
  return {at, "the character " + std::string(rest.substr(0, length)) + " (" + code +
                  ") has no Shift-JIS form"};
}

std::variant<Bytes, Refusal> EditCodec::encode(std::string_view text, const FileShape& shape) {
  Bytes out;
  out.reserve(text.size() + text.size() / 8);
  std::uint64_t line = 1;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view lineText =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Both searches come before the conversion, so a CR is reported even when a character with no
    // Shift-JIS form stands earlier on the line.
    if (const auto cr = lineText.find('\r'); cr != std::string_view::npos) {
      return Refusal{{line, cr + 1}, "a CR in the text (line ends are written as CR LF)"};
    }
    if (const auto z = lineText.find(kCtrlZ); z != std::string_view::npos) {
      return Refusal{{line, z + 1}, "a Ctrl-Z (the reading would stop there and ignore the rest)"};
    }
    const Conversion converted = charset_.toCp932(lineText);
    if (converted.converted != lineText.size()) {
      return encodeRefusal(line, lineText, converted.converted);
    }
    out += converted.out;
    // The last line had no LF, and none is added, whatever finalLineEnd says.
    if (end == std::string_view::npos) break;
    // The line end an editor adds on saving, where the file had none.
    if (end + 1 == text.size() && !shape.finalLineEnd) break;
    out += "\r\n";
    start = end + 1;
    ++line;
  }
  if (shape.ctrlZAtEnd) out += kCtrlZ;
  return out;
}

}  // namespace oblimaru::edit
