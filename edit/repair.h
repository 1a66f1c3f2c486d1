// The forms in which a Linux user writes the environment file by mistake
// (UTF-8, LF-only line ends, CR CR LF from a second conversion, a byte-order
// mark), told from the file's bytes and turned into the file's proper form:
// code page 932 with CR LF line ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "edit/codec.h"
#include "text/bytes.h"
#include "text/cp932.h"
#include "text/file_form.h"

namespace oblimaru::edit {

struct MistakenForm {
  using LineEnds = FileForm::LineEnds;
  bool byteOrderMark = false;  // EF BB BF at the start
  bool utf8 = false;           // the text is UTF-8, not Shift-JIS
  LineEnds lineEnds = LineEnds::CrLf;
  bool operator==(const MistakenForm&) const = default;
};

// "UTF-8 with LF line ends", "Shift-JIS with CR CR LF line ends and a byte-order mark"...
std::string describe(const MistakenForm& form);

// The mistaken form the whole file is in: every line end the same one of the
// three, the text either well-formed UTF-8 holding a non-ASCII character or
// taken as Shift-JIS, at most a Ctrl-Z as its last byte. nullopt for the
// proper form and for anything not wholly in one form (mixed line ends, a
// bare CR...): such a file is what it is, and is refused as it stands.
std::optional<MistakenForm> mistakenForm(std::string_view bytes);

// The file in its proper form, or where a character of a UTF-8 file has no
// Shift-JIS form (the position is in the file as it is). `utf8` converts
// between UTF-8 and code page 932.
std::variant<Bytes, Refusal> properForm(std::string_view bytes, const MistakenForm& form,
                                        Cp932Codec& utf8);

}  // namespace oblimaru::edit
