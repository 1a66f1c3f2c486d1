/*
 * Checks the value rules against tables of short byte strings, most of them cases where a blank or
 * lead byte changes its meaning with the bytes before it. Each test walks its own table and shares
 * no state with the others.
 */
#include "envfile/field_text.h"

#include <gtest/gtest.h>

namespace oblimaru {
namespace {

TEST(FieldText, TrimsBlanksAsCharacters) {
  // One literal is split before "a" because a hex escape takes in all hex digits that follow it,
  // so \x40a would be read as one number.
  struct Case {
    std::string_view in, out, why;
  } cases[] = {
      {"  a b  ", "a b", "spaces at both ends"},
      {"\ta\t", "a\t", "a leading tab goes, a trailing tab stays"},
      {"\x81\x40"
       "a\x81\x40",
       "a", "full-width spaces at both ends"},
      {"a\x81 ", "a\x81 ", "the space is the trail of 81h, not a blank"},
      {"a\x81\x81\x40", "a\x81\x81\x40", "ends in 81h 40h, but that 81h is a trail"},
      {"\x81\x81\x81\x40", "\x81\x81", "(81 81) then a full-width space"},
      {"\x81\x40\x81\x40 \t", "", "blanks only"},
      {"", "", "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimBlanks(c.in), c.out) << c.why;
}

TEST(FieldText, DropsOnlyALoneLeadByte) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"ab\x81", "ab"},          // lead byte without its trail
      {"\x81\x81", "\x81\x81"},  // the last 81h is a trail
      {"\x81\x81\x81", "\x81\x81"},
      {"\xE0", ""},
      {"a\xA0", "a\xA0"},  // half-width kana, not a lead byte
  };
  for (const auto& c : cases) {
    // dropLoneLeadByte edits its argument, so each row gets its own Bytes. Three 81h bytes become
    // two: two lead bytes precede the last, which therefore begins a character.
    Bytes value(c.in);
    dropLoneLeadByte(value);
    EXPECT_EQ(value, c.out);
  }
}

// Only the choice of form is compared here; nothing is written out or read back.
TEST(FieldText, ChoosesAFormThatReadsBack) {
  struct Case {
    std::string_view value;
    ValueForm form;
  } cases[] = {
      {"A:\\DOS\\CHKDSK.EXE", ValueForm::Bare},
      {"", ValueForm::Bare},
      {"a\t", ValueForm::Bare},  // a trailing tab survives the bare form
      {"a\"b", ValueForm::Bare},
      {"a,b", ValueForm::Quoted},
      {"a\rb", ValueForm::Quoted},
      {"a\nb", ValueForm::Quoted},
      {" a", ValueForm::Quoted},
      {"a ", ValueForm::Quoted},
      {"\ta", ValueForm::Quoted},
      {"a\x81\x40", ValueForm::Quoted},
      {"\"a", ValueForm::LeadingTab},
  };
  for (const auto& c : cases) EXPECT_EQ(valueFormOf(c.value), c.form) << c.value;
}

}  // namespace
}  // namespace oblimaru
