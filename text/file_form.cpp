/*
 * Works out a file's form by narrowing the bytes step by step. The UTF-16 test sees the whole
 * input, then Ctrl-Z cuts it, then any byte-order mark is skipped, and the line-end and UTF-8
 * scans run on what remains. Reported offsets still count from the file's first byte.
 */
#include "text/file_form.h"

#include "text/utf8.h"

namespace oblimaru {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Counts the CRs directly before each LF: "a\r\r\n" has two, so CrCrLf.
std::optional<FileForm::LineEnds> lineEndsOf(std::string_view text) {
  std::optional<FileForm::LineEnds> seen;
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
    FileForm::LineEnds here;
    if (crs == 0) {
      here = FileForm::LineEnds::Lf;
    } else if (crs == 1) {
      here = FileForm::LineEnds::CrLf;
    } else if (crs == 2) {
      here = FileForm::LineEnds::CrCrLf;
    } else {
      return std::nullopt;
    }
    if (seen && *seen != here) return std::nullopt;
    seen = here;
    crs = 0;
  }
  // CRs left at the end of the data have no LF to close them.
  if (crs != 0) return std::nullopt;
  return seen.value_or(FileForm::LineEnds::CrLf);
}

}  // namespace

FileForm fileFormOf(std::string_view bytes) {
  FileForm form;
  form.utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (const std::size_t z = bytes.find('\x1A'); z != std::string_view::npos) {
    form.ctrlZ = z;
    bytes = bytes.substr(0, z);
  }
  std::size_t skipped = 0;
  if (bytes.starts_with(kByteOrderMark)) {
    form.byteOrderMark = true;
    skipped = kByteOrderMark.size();
  }
  const std::string_view data = bytes.substr(skipped);
  form.lineEnds = lineEndsOf(data);
  form.utf8 = true;
  for (std::size_t i = 0; i < data.size();) {
    if (static_cast<unsigned char>(data[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(data.substr(i));
    if (length == 0) {
      form.utf8 = false;
      // An offset noted before the bad byte must go too.
      form.firstMultiByte.reset();
      break;
    }
    // A mark, "a", then a multi-byte character gives 3 + 1 = 4.
    if (!form.firstMultiByte) form.firstMultiByte = skipped + i;
    i += length;
  }
  return form;
}

}  // namespace oblimaru
