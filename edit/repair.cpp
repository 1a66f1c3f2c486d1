#include "edit/repair.h"

#include <algorithm>

#include "edit/utf8.h"

namespace oblimaru {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The line ends of a text, if they are all the same: nullopt for a mix, for a
// CR that ends no line with an LF, and for more than two CRs before an LF.
// A text without line ends counts as CR LF.
std::optional<MistakenForm::LineEnds> lineEndsOf(std::string_view text) {
  std::optional<MistakenForm::LineEnds> seen;
  std::size_t crs = 0;
  for (char c : text) {
    if (c == '\r') {
      ++crs;
      continue;
    }
    if (c != '\n') {
      if (crs != 0) return std::nullopt;  // a bare CR
      continue;
    }
    MistakenForm::LineEnds here;
    if (crs == 0) {
      here = MistakenForm::LineEnds::Lf;
    } else if (crs == 1) {
      here = MistakenForm::LineEnds::CrLf;
    } else if (crs == 2) {
      here = MistakenForm::LineEnds::CrCrLf;
    } else {
      return std::nullopt;
    }
    if (seen && *seen != here) return std::nullopt;
    seen = here;
    crs = 0;
  }
  if (crs != 0) return std::nullopt;
  return seen.value_or(MistakenForm::LineEnds::CrLf);
}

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
    text += form.lineEnds == MistakenForm::LineEnds::CrLf ? " with" : " and";
    text += " a byte-order mark";
  }
  return text;
}

std::optional<MistakenForm> mistakenForm(std::string_view bytes) {
  MistakenForm form;
  if (bytes.starts_with(kByteOrderMark)) {
    form.byteOrderMark = true;
    bytes.remove_prefix(kByteOrderMark.size());
  }
  if (bytes.ends_with('\x1A')) bytes.remove_suffix(1);
  if (bytes.find('\x1A') != std::string_view::npos) return std::nullopt;
  const auto lineEnds = lineEndsOf(bytes);
  if (!lineEnds) return std::nullopt;
  form.lineEnds = *lineEnds;
  form.utf8 =
      std::any_of(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; }) && isUtf8(bytes);
  if (form == MistakenForm{}) return std::nullopt;
  return form;
}

std::variant<Bytes, Refusal> properForm(std::string_view bytes, const MistakenForm& form,
                                        Cp932Codec& utf8) {
  const std::size_t skipped = form.byteOrderMark ? kByteOrderMark.size() : 0;
  std::string_view body = bytes.substr(skipped);
  const bool ctrlZ = body.ends_with('\x1A');
  if (ctrlZ) body.remove_suffix(1);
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
    if (ended) out += "\r\n";
    start = end + 1;
    ++line;
  }
  if (ctrlZ) out += '\x1A';
  return out;
}

}  // namespace oblimaru
