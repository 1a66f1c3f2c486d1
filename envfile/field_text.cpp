/*
 * Works on field values as Shift-JIS bytes, where a trail byte can look like a blank or a lead
 * byte. beginsCharacter settles such cases by looking backwards, and both the trimming from the
 * right and the lone lead byte test rest on it. valueFormOf trims a value to see whether the bare
 * form would lose bytes, and appendValue writes the form it picks.
 */
#include "envfile/field_text.h"

namespace oblimaru {

namespace {

constexpr char kSpace = 0x20;
constexpr char kTab = 0x09;
constexpr char kFullWidthLead = static_cast<char>(0x81);
constexpr char kFullWidthSpaceTrail = 0x40;

}  // namespace

bool beginsCharacter(std::string_view text, std::size_t index) {
  // A byte that is not a lead byte always ends a character, so the lead bytes
  // right before `index` pair up from the first of them: an even count means
  // `index` begins a character.
  std::size_t leads = 0;
  while (leads < index && isLeadByte(text[index - leads - 1])) ++leads;
  // For 61 81 81 40 and index 3, two lead bytes precede, so 40h begins a character; index 0 counts
  // none and gives true.
  return leads % 2 == 0;
}

std::string_view trimBlanks(std::string_view text) {
  // From the left the walk moves by whole characters, so it needs no backward count.
  std::size_t begin = 0;
  for (;;) {
    if (begin < text.size() && (text[begin] == kSpace || text[begin] == kTab)) {
      ++begin;
    } else if (begin + 1 < text.size() && text[begin] == kFullWidthLead &&
               text[begin + 1] == kFullWidthSpaceTrail) {
      begin += 2;
    } else {
      break;
    }
  }
  // The cut falls between characters, so beginsCharacter still pairs lead bytes correctly in the
  // shortened view.
  text.remove_prefix(begin);
  for (;;) {
    const std::size_t n = text.size();
    if (n >= 1 && text[n - 1] == kSpace && beginsCharacter(text, n - 1)) {
      text.remove_suffix(1);
    } else if (n >= 2 && text[n - 2] == kFullWidthLead && text[n - 1] == kFullWidthSpaceTrail &&
               beginsCharacter(text, n - 2)) {
      text.remove_suffix(2);
    } else {
      break;
    }
  }
  return text;
}

void dropLoneLeadByte(Bytes& value) {
  if (!value.empty() && isLeadByte(value.back()) && beginsCharacter(value, value.size() - 1)) {
    value.pop_back();
  }
}

ValueForm valueFormOf(std::string_view value) {
  const bool breaksField = value.find_first_of(",\r\n") != std::string_view::npos;
  const bool hasOuterBlanks = trimBlanks(value).size() != value.size();
  if (!breaksField && !hasOuterBlanks) {
    return !value.empty() && value.front() == '"' ? ValueForm::LeadingTab : ValueForm::Bare;
  }
  return ValueForm::Quoted;
}

void appendValue(Bytes& out, std::string_view value) {
  switch (valueFormOf(value)) {
    case ValueForm::Bare:
      out.append(value);
      break;
    case ValueForm::LeadingTab:
      // trimBlanks drops a leading tab, yet the tab keeps the quote from being the field's first
      // byte.
      out.push_back(kTab);
      out.append(value);
      break;
    case ValueForm::Quoted:
      out.push_back('"');
      out.append(value);
      out.push_back('"');
      break;
  }
}

}  // namespace oblimaru
