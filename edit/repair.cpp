/*
 * Detects from the raw bytes which mistaken form a file is in, names that form for messages, and
 * rewrites the file line by line. The MistakenForm found by mistakenForm must be passed to
 * properForm with the same bytes, since properForm strips the mark and carriage returns on its
 * word without checking them again.
 */
#include "edit/repair.h"

#include <algorithm>

#include "text/file_form.h"
#include "text/utf8.h"

namespace oblimaru::edit {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string describe(const MistakenForm& form) {
  std::string text = form.utf8 ? "UTF-8" : "Shift-JIS";
  switch (form.lineEnds) {
    case MistakenForm::LineEnds::Lf:
      text += " with LF-only line ends";
      break;
    case MistakenForm::LineEnds::CrCrLf:
      text += " with CR CR LF line ends (converted twice)";
      break;
    case MistakenForm::LineEnds::CrLf:
      break;
  }
  if (form.byteOrderMark) {
    // CR LF adds no words above, so the mark then opens the list: "UTF-8 with a byte-order mark".
    text += form.lineEnds == MistakenForm::LineEnds::CrLf ? " with" : " and";
    text += " a byte-order mark";
  }
  return text;
}

std::optional<MistakenForm> mistakenForm(std::string_view bytes) {
  const FileForm found = fileFormOf(bytes);
  // A Ctrl-Z only as the last byte; the line ends all one of the three.
  if (found.ctrlZ && *found.ctrlZ + 1 != bytes.size()) return std::nullopt;
  if (!found.lineEnds) return std::nullopt;
  MistakenForm form;
  form.byteOrderMark = found.byteOrderMark;
  form.utf8 = found.writtenInUtf8();
  form.lineEnds = *found.lineEnds;
  // A default MistakenForm is the proper form itself, so there is nothing to repair.
  if (form == MistakenForm{}) return std::nullopt;
  return form;
}

std::variant<Bytes, Refusal> properForm(std::string_view bytes, const MistakenForm& form,
                                        Cp932Codec& utf8) {
  const std::size_t skipped = form.byteOrderMark ? kByteOrderMark.size() : 0;
  std::string_view body = bytes.substr(skipped);
  const bool ctrlZ = body.ends_with('\x1A');
  if (ctrlZ) body.remove_suffix(1);
  // Carriage returns to drop before each LF: for CR CR LF, "a\r\r" loses two and the loop puts
  // back a single CR LF.
  const std::size_t crs = form.lineEnds == MistakenForm::LineEnds::Lf     ? 0
                          : form.lineEnds == MistakenForm::LineEnds::CrLf ? 1
                                                                          : 2;
  Bytes out;
  out.reserve(body.size() + body.size() / 8);
  std::uint64_t line = 1;
  for (std::size_t start = 0; start < body.size();) {
    std::size_t end = body.find('\n', start);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = body.size();
    std::string_view text = body.substr(start, end - start);
    if (ended) text.remove_suffix(crs);
    if (form.utf8) {
      const Conversion converted = utf8.toCp932(text);
      if (converted.converted != text.size()) {
        const std::size_t column = converted.converted + (line == 1 ? skipped : 0) + 1;
        const std::string_view rest = text.substr(converted.converted);
        const std::size_t length = std::max<std::size_t>(utf8SequenceLength(rest), 1);
        return Refusal{
            {line, column},
            "the character " + std::string(rest.substr(0, length)) + " has no Shift-JIS form"};
      }
      out += converted.out;
    } else {
      out += text;
    }
    // A last line without a line end stays without one.
    if (ended) out += "\r\n";
    start = end + 1;
    ++line;
  }
  if (ctrlZ) out += '\x1A';
  return out;
}

}  // namespace oblimaru::edit
