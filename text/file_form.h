// The form a file's bytes are written in, told from the bytes alone: a
// byte-order mark, UTF-16, UTF-8 by its strict rules, and its line ends.
// The checker names these forms as findings; the editor's repair turns a
// file wholly in one of them into code page 932 with CR LF line ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace oblimaru {

struct FileForm {
  enum class LineEnds { CrLf, Lf, CrCrLf };

  bool byteOrderMark = false;  // EF BB BF at the start
  bool utf16 = false;          // FF FE or FE FF at the start
  // The first Ctrl-Z (1Ah): the data ends there, so nothing from it on counts
  // below.
  std::optional<std::size_t> ctrlZ;
  // The data after any byte-order mark is well-formed UTF-8 (text/utf8.h);
  // ASCII alone is too.
  bool utf8 = false;
  // Where the first character beyond ASCII of that well-formed UTF-8 begins
  // (after the byte-order mark); none when it is ASCII alone or not UTF-8.
  std::optional<std::size_t> firstMultiByte;
  // The line ends of the data after any byte-order mark, when they are all
  // the same: nullopt for a mix, for a CR that ends no line with an LF, and
  // for more than two CRs before an LF. Data without line ends counts as CR LF.
  std::optional<LineEnds> lineEnds;

  // True when the text is UTF-8 that a Shift-JIS text could not be: it holds
  // a character beyond ASCII (code page 932's lead bytes 81h to 9Fh begin no
  // UTF-8 sequence, so Shift-JIS text almost never is well-formed UTF-8).
  bool writtenInUtf8() const { return utf8 && firstMultiByte.has_value(); }
};

// The form of a file's bytes; one pass for each rule.
FileForm fileFormOf(std::string_view bytes);

}  // namespace oblimaru
