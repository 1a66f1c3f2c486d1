// What the field reader did with the bytes it passed: each field's place in
// the file and each byte it passed over without putting it in a value, with
// the reason. For a tool that explains a reading (line and column, and why a
// byte is missing from a value) without a scanner of its own; a run gives the
// reader no observer and pays one untaken branch per block and per field.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace oblimaru {

// Why a byte of the file is in no value.
enum class DroppedByte {
  LeadingBlank,     // a space before a field, or a blank (tab, space, full-width
                    // space 81h 40h) trimmed from the front of an unquoted value
  TrailingBlank,    // a space or full-width space trimmed from the end of an
                    // unquoted value
  LoneLeadByte,     // a Shift-JIS lead byte that ends a value, its trail missing
  Nul,              // a NUL, inside quotes or out of them
  LineFeed,         // an LF in an unquoted field: it ends nothing
  CrAfterLineFeed,  // a CR right after dropped LFs: it ends nothing either
  BlankAfterQuote,  // a space between a closing quote and what follows it
};

// How a field ended.
enum class FieldEnding {
  Comma,     // at a comma, which belongs to the field
  LineEnd,   // at a CR, or CR LF, which belongs to the field
  DataEnd,   // at the end of the data (the physical end or a Ctrl-Z)
  NextByte,  // a closing quote followed by another byte, which begins the next field
};

// One field the reader delivered. Offsets are byte offsets in the file.
struct FieldSpan {
  std::uint64_t start = 0;  // its first byte after leading spaces: the opening
                            // quote of a quoted field
  std::uint64_t end = 0;    // the byte after it and its ending: where the next
                            // field's leading spaces begin
  FieldEnding ending = FieldEnding::Comma;
  bool quoted = false;
};

// Receives, in file order, what the reader did. Every callback does nothing
// unless overridden. A field that raises an error is not reported as a field
// (the reading record says where and why the reading stopped); bytes dropped
// before the failure are.
class ReadingObserver {
 public:
  virtual ~ReadingObserver() = default;
  // Each block of bytes taken from the source, starting at `offset`, up to a
  // Ctrl-Z: with them a tool can show the bytes and map offsets to lines and
  // columns (LineIndex) without reading the file again.
  virtual void block(std::uint64_t offset, std::string_view bytes) {
    (void)offset;
    (void)bytes;
  }
  // The Ctrl-Z at `offset` that ends the data: nothing after it is read.
  virtual void dataEnd(std::uint64_t offset) { (void)offset; }
  // `count` bytes from `offset` that no value holds, and why.
  virtual void dropped(std::uint64_t offset, std::uint64_t count, DroppedByte why) {
    (void)offset;
    (void)count;
    (void)why;
  }
  // A field delivered by readField.
  virtual void field(const FieldSpan& span) { (void)span; }
};

// Line and column of a byte, both from 1; the column counts bytes. A line
// ends at CR LF, at a CR alone or at an LF alone, as an editor shows it.
struct TextPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  bool operator==(const TextPosition&) const = default;
};

// The line starts of the bytes handed to it in order, as an observer's
// blocks hand them, and the position of any offset among them.
class LineIndex {
 public:
  void add(std::uint64_t offset, std::string_view bytes);
  TextPosition positionOf(std::uint64_t offset) const;

 private:
  std::vector<std::uint64_t> lineStarts_{0};
  bool afterCr_ = false;  // the last byte added was a CR
};

}  // namespace oblimaru
