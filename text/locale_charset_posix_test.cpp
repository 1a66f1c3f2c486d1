// The locale's set as the three programs take it: the C and POSIX locales as
// UTF-8 unless LC_ALL names them, the environment left as it was.
#include "text/locale_charset_posix.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace oblimaru {
namespace {

using Kind = LocaleSet::Kind;

struct Variable {
  const char* name;
  std::optional<std::string> value;  // nullopt: unset
};

void setVariables(const std::vector<Variable>& variables) {
  for (const Variable& v : variables) {
    if (v.value) {
      ::setenv(v.name, v.value->c_str(), 1);
    } else {
      ::unsetenv(v.name);
    }
  }
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(LocaleSetTest, TheCLocaleIsUtf8UnlessLcAllNamesIt) {
  struct Case {
    const char* why;
    std::optional<std::string> lang, lcAll, lcCtype;
    Kind kind;
    std::string charset;
  } cases[] = {
      {"a login without LANG", {}, {}, {}, Kind::Utf8, "UTF-8"},
      {"LANG=C", "C", {}, {}, Kind::Utf8, "UTF-8"},
      {"LC_CTYPE=POSIX", {}, {}, "POSIX", Kind::Utf8, "UTF-8"},
      {"an empty LC_ALL counts as unset", "C", "", {}, Kind::Utf8, "UTF-8"},
      {"a locale that is not installed leaves C", "xx_NONE.UTF-8", {}, {}, Kind::Utf8, "UTF-8"},
      {"LC_ALL=C", "C.UTF-8", "C", {}, Kind::SystemBytes, ""},
      {"LC_ALL=POSIX", {}, "POSIX", {}, Kind::SystemBytes, ""},
      {"a UTF-8 locale", "C.UTF-8", {}, {}, Kind::Utf8, "UTF-8"},
      {"EUC-JP (installed by scripts/test)", "ja_JP.eucJP", {}, {}, Kind::Other, "EUC-JP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    setVariables({{"LANG", c.lang}, {"LC_ALL", c.lcAll}, {"LC_CTYPE", c.lcCtype}});
    const LocaleSet set = decideLocaleSet();
    EXPECT_EQ(set.kind, c.kind);
    EXPECT_EQ(set.charset, c.charset);
    EXPECT_TRUE(set.libraryDecodes);
    // The C library decodes what it was switched to; the environment, which
    // the commands get, is as it was.
    if (c.kind == Kind::Utf8) {
      EXPECT_EQ(std::string(nl_langinfo(CODESET)), "UTF-8");
    }
    EXPECT_EQ(variable("LANG"), c.lang);
    EXPECT_EQ(variable("LC_ALL"), c.lcAll);
    EXPECT_EQ(variable("LC_CTYPE"), c.lcCtype);
  }
}

// Where no UTF-8 locale is installed, the C locale is still taken as UTF-8:
// conversion needs no locale, and the widths come from code page 932.
TEST(LocaleSetTest, WithoutAUtf8LocaleWidthsComeFromCodePage932) {
  setVariables({{"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}});
  const char* none[] = {"xx_NONE.UTF-8"};
  LocaleSet set = decideLocaleSet(none);
  EXPECT_EQ(set.kind, Kind::Utf8);
  EXPECT_EQ(set.charset, "UTF-8");
  EXPECT_FALSE(set.libraryDecodes);
  LocaleCharset charset(set);
  EXPECT_EQ(charset.kind(), TerminalCharset::Kind::Unicode);
  EXPECT_EQ(charset.fromCp932("\x8C\x8E"), "\xE6\x9C\x88");  // 月
  EXPECT_EQ(charset.columns("\xE6\x9C\x88"), 2);
  EXPECT_EQ(charset.columns("\xEF\xBD\xB1"), 1) << "half-width katakana";
  EXPECT_LT(charset.columns("\xF0\x9F\x98\x80"), 1) << "no code page 932 form";
  EXPECT_EQ(charset.toCp932("\xE6\x9C\x88"), "\x8C\x8E");
}

// LC_ALL=C: the system's bytes; nothing converts, so a terminal shows "?"
// and "〓" (console/glyphs.h) as under the C locale.
TEST(LocaleSetTest, TheSystemsBytesConvertNothing) {
  setVariables({{"LANG", "C.UTF-8"}, {"LC_ALL", "C"}, {"LC_CTYPE", std::nullopt}});
  LocaleCharset charset(decideLocaleSet());
  EXPECT_EQ(charset.kind(), TerminalCharset::Kind::Other);
  EXPECT_FALSE(charset.converts());
  EXPECT_EQ(charset.fromCp932("\x8C\x8E"), std::nullopt);
}

}  // namespace
}  // namespace oblimaru
