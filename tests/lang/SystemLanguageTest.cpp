/*
 * Pins down how a locale name becomes a primary language ID and which environment variable
 * supplies that name. The first test feeds names straight to the conversion; the second sets the
 * variables and goes through the system lookup.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lang/LangTestSupport.h"
#include "lang/LanguageTable.h"

using namespace velmorant;
using velmorant::test::ScopedEnv;

// Territory, charset and modifier do not change the ID: de_DE.UTF-8 and de_AT@euro both give 7. C,
// POSIX and an empty name give 9 like en_US, while a name without a match gives 0.
TEST(SystemLanguage, LocaleNames) {
  struct Case {
    const char* locale;
    int id;
  } cases[] = {
      {"en_US.UTF-8", 9},   {"de_DE.UTF-8", 7}, {"de_AT@euro", 7}, {"zh_CN.GB18030", 4},
      {"zh_TW", 4},         {"fr_CA", 12},      {"es_ES", 10},     {"ja_JP.eucJP", 17},
      {"ru_RU.KOI8-R", 25}, {"pt_BR", 0x16},    {"nb_NO", 0x14},   {"sr_RS@latin", 0x1A},
      {"fil_PH", 0x64},     {"DE_de", 7},       {"de", 7},         {"C", 9},
      {"POSIX", 9},         {"C.UTF-8", 9},     {"", 9},           {"xx_YY", 0},
      {"english", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PrimaryLanguageIdOfLocale(c.locale), c.id) << c.locale;
}

TEST(SystemLanguage, VariablesInTheirOrder) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt all, messages, lang;
    int id;
  } cases[] = {
      {"de_DE.UTF-8", "fr_FR", "ja_JP", 7},
      {std::nullopt, "fr_FR", "ja_JP", 12},
      {"", "fr_FR", "ja_JP", 12},  // an empty variable counts as unset
      {std::nullopt, std::nullopt, "ja_JP", 17},
      {std::nullopt, "", "ru_RU", 25},
      {std::nullopt, std::nullopt, std::nullopt, 9},
      {std::nullopt, std::nullopt, "POSIX", 9},
  };
  for (const auto& c : cases) {
    // The overrides live for one iteration, so no case inherits the previous one's variables.
    ScopedEnv all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
    EXPECT_EQ(SystemPrimaryLanguageId(), c.id)
        << c.all.value_or("-") << " " << c.messages.value_or("-") << " " << c.lang.value_or("-");
  }
}
