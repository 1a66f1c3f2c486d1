// The environment file as an editor sees it: its code page 932 bytes with CR LF
// line ends decoded into text in the editor's character set with LF line ends,
// and the edited text encoded back. Only a lossless decoding is given: a file
// whose bytes would not come back exactly is refused, at the place that would
// change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "envfile/reading_observer.h"
#include "text/bytes.h"
#include "text/cp932.h"

namespace oblimaru::edit {

// Why a text cannot be taken, and where: line and column from 1, the column
// counting bytes, as compilers and the editors that jump to their messages
// count them.
struct Refusal {
  TextPosition at;
  std::string reason;  // English, ASCII: "a lone lead byte 88h ..."
};

// What the file holds beyond its text, kept so that the text written back
// unchanged gives the file's bytes exactly.
struct FileShape {
  // The last line ends with CR LF (true for an empty file). When it did not,
  // the line end an editor adds at the end on saving is not written.
  bool finalLineEnd = true;
  // A Ctrl-Z as the file's last byte: the reading stops there anyway, and it
  // is written back.
  bool ctrlZAtEnd = false;
  bool operator==(const FileShape&) const = default;
};

struct DecodedFile {
  std::string text;  // the editor's character set, LF line ends
  FileShape shape;
};

// Decodes and encodes through one character set. Characters are converted
// once each and kept, so a large file costs one conversion per distinct
// character; runs of ASCII are copied as they are where the set writes ASCII
// as ASCII.
class EditCodec {
 public:
  explicit EditCodec(Cp932Codec& charset);

  // The file's bytes as text, or the first place where the text could not
  // give the bytes back: a byte or character with no mapping, a lone lead
  // byte, a CR without LF, an LF without CR, a Ctrl-Z before the end, a
  // character that the editor's character set has no form for, a second code
  // of a character (it would be written back as the first).
  std::variant<DecodedFile, Refusal> decode(std::string_view bytes);

  // The text as the file's bytes: the character set's characters to code page
  // 932, LF to CR LF. Refused at the first character with no Shift-JIS form,
  // a CR, or a Ctrl-Z (the run would stop reading there, and the file could
  // not be opened again).
  std::variant<Bytes, Refusal> encode(std::string_view text, const FileShape& shape);

  // The bytes as text for showing, whatever they hold: what has no text is
  // shown as \xNN, a CR that no LF follows as \x0D.
  std::string displayText(std::string_view bytes);

  // Where a place in the file's bytes stands in its decoded text: the same
  // line, the column counted in the text's bytes.
  TextPosition textPosition(std::string_view bytes, const TextPosition& inFile);

 private:
  // One character of the file: its text, or why it has none.
  struct Character {
    std::string text;
    std::string problem;  // empty when the character comes back exactly
  };
  const Character& character(std::string_view code);
  // TAB and 20h to 7Eh are the same bytes in the set, both ways: found once.
  bool asciiIsAscii();
  Refusal encodeRefusal(std::uint64_t line, std::string_view lineText, std::size_t stop);

  Cp932Codec& charset_;
  // The characters met so far, and where each code's is: a flat table of
  // every single-byte code and every lead and trail pair (0: not met yet).
  std::vector<Character> characters_;
  std::vector<std::uint32_t> slots_;
  std::optional<bool> asciiIsAscii_;
  // A character's text holds a CR, an LF or a Ctrl-Z byte: the text's lines
  // are then not the file's, and only the whole text converted back proves it.
  bool lineBytesInText_ = false;
};

// "line:column".
std::string toString(const TextPosition& at);

}  // namespace oblimaru::edit
