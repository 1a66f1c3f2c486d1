// The character rules of field values: blank trimming by Shift-JIS characters,
// the lone lead byte, and the forms in which the rewrite writes a value so
// that the reader gives it back unchanged.
#pragma once

#include <string_view>

#include "text/bytes.h"

namespace oblimaru {

// The longest field the reader collects; one byte more raises kErrIllegalArgument.
inline constexpr std::size_t kMaxFieldBytes = 32767;

// True when the byte at `index` of `text` begins a character: a lead byte and
// the byte after it form one character, so a byte right after a lead byte
// that begins a character is its trail. Counts back only over lead bytes.
bool beginsCharacter(std::string_view text, std::size_t index);

// An unquoted value less its leading blanks (space, tab, full-width space
// 81h 40h) and its trailing blanks (space, full-width space; a trailing tab
// stays), read as characters.
std::string_view trimBlanks(std::string_view text);

// Drops the last byte when it is a lead byte that begins a character, its
// trail byte missing.
void dropLoneLeadByte(Bytes& value);

// How a value is written so that reading it back gives the same bytes.
enum class ValueForm {
  Bare,        // as it stands
  Quoted,      // between double quotes: commas, CR, LF and outer blanks survive
  LeadingTab,  // one TAB before it: a bare value that begins with a double quote
};

// The form the rewrite uses for a value the reader delivered. A value holds
// a double quote only when it came from an unquoted field, and such a value
// has no comma, CR, LF or outer blank, so one of the three forms always fits.
ValueForm valueFormOf(std::string_view value);

// Appends the value in its form to `out`.
void appendValue(Bytes& out, std::string_view value);

}  // namespace oblimaru
