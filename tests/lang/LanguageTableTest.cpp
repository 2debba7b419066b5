/*
 * Checks the table of interface texts read from language.ini, and the placing of values into such
 * a text. Loading stores languages and texts and picks the current language from the system's id;
 * selecting another moves the current one to previous, and Lookup and LookupPrevious read a key in
 * the one or the other. A key without a text comes back as ?key?, with no fallback to another
 * language. Further tests cover the fixed table sizes, the locale variables and a reader thread
 * that runs while the language changes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lang/LangTestSupport.h"
#include "lang/LanguageTable.h"
#include "lang/TextArguments.h"
#include "platform/TextCodec.h"

using namespace velmorant;
using velmorant::test::FixtureDir;
using velmorant::test::ScopedEnv;

namespace {

// The table is large (1000 texts); tests keep it off the stack.
std::unique_ptr<LanguageTable> LoadTable(const std::optional<std::string>& content, int systemId) {
  // The directory is removed on return, so later lookups depend on the texts the table holds in
  // memory. With nullopt the path names a file that was never written.
  FixtureDir dir;
  auto table = std::make_unique<LanguageTable>();
  std::string path = dir.path() + "/language.ini";
  if (content) dir.Write("language.ini", *content);
  table->LoadFile(path, systemId);
  return table;
}

// An index outside the table gives an empty string, since Language returns an empty entry there;
// the cases without any language expect that.
std::string Code(const LanguageTable& t, int index) {
  return Utf16ToUtf8(t.Language(index).code);
}

// onlyen exists in EN alone, which shows what a lookup does with a text the current language
// lacks.
const std::string kDeEn =
    "[DE]\nLANGUAGE=Deutsch\nPRI_ID=7\nwelcome=Willkommen\n"
    "[EN]\nLANGUAGE=English\nPRI_ID=9\nwelcome=Welcome\nonlyen=Only English\n";

}  // namespace

TEST(LanguageTable, LoadingAndDefaultLanguage) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at all
    // Only the low 10 bits count: 0x0407 & 0x3FF is 7, the PRI_ID of DE.
    int systemId;
    int count;
    // The pairs agree with starting at the first section, selecting EN if present, then the
    // language matching the system id. For DE, EN and id 7 that gives EN with previous DE, then DE
    // with previous EN. With id 9 EN is selected twice, so previous is EN as well; with id 12 the
    // last step finds nothing and previous stays DE.
    std::string current, previous;
    // Finding a key respects case, but reading its value from the section does not: error and
    // Error are both stored and both get the first value, "Error", while ERROR was never stored.
    std::vector<std::pair<std::u16string, std::u16string>> lookups;
  } cases[] = {
      {"missing file", std::nullopt, 9, 0, "", "", {{u"welcome", u"?welcome?"}}},
      {"empty file", "", 7, 0, "", "", {{u"welcome", u"?welcome?"}}},
      {"only a byte-order mark", "\xEF\xBB\xBF", 7, 0, "", "", {{u"welcome", u"?welcome?"}}},
      {"German system", kDeEn, 7, 2, "DE", "EN", {{u"welcome", u"Willkommen"}}},
      {"full German language id keeps its low 10 bits", kDeEn, 0x0407, 2, "DE", "EN", {}},
      {"English system", kDeEn, 9, 2, "EN", "EN", {{u"welcome", u"Welcome"}}},
      {"unmatched system language stays with EN", kDeEn, 12, 2, "EN", "DE", {}},
      {"text in EN only is missing in DE",
       kDeEn,
       7,
       2,
       "DE",
       "EN",
       {{u"onlyen", u"?onlyen?"}, {u"Welcome", u"?Welcome?"}}},
      {"no EN and no match keeps the first",
       "[FR]\nPRI_ID=12\nx=un\n[IT]\nPRI_ID=16\nx=uno\n",
       7,
       2,
       "FR",
       "FR",
       {{u"x", u"un"}}},
      {"neutral system language does not pick a section without PRI_ID",
       "[XX]\nx=xx\n[EN]\nPRI_ID=9\nx=en\n",
       0,
       2,
       "EN",
       "XX",
       {{u"x", u"en"}}},
      {"byte-order mark and CRLF",
       "\xEF\xBB\xBF[EN]\r\nPRI_ID=9\r\nwelcome = Welcome \r\nnext=Next\r\n",
       9,
       1,
       "EN",
       "EN",
       {{u"welcome", u"Welcome"}, {u"next", u"Next"}}},
      {"garbage between sections",
       "junk\nx=before any section\n[EN]\nPRI_ID=9\nwelcome=Welcome\n%%%\n[broken\nbroken=1\n"
       "\x80\x81\n[]\nempty=1\n[DE]\nPRI_ID=7\nwelcome=Willkommen\n",
       9,
       2,
       "EN",
       "EN",
       {{u"welcome", u"Welcome"}, {u"broken", u"?broken?"}, {u"x", u"?x?"}}},
      {"keys compare exactly but read by the profile rules",
       "[EN]\nerror=Error\nError=Second\nwelcome=First\nwelcome=Again\n",
       9,
       1,
       "EN",
       "EN",
       {{u"error", u"Error"},
        {u"Error", u"Error"},
        {u"ERROR", u"?ERROR?"},
        {u"welcome", u"First"}}},
      {"PRI_ID that is no number leaves 0",
       "[A]\nPRI_ID=abc\n[B]\nPRI_ID= 7x\n",
       7,
       2,
       "B",
       "A",
       {}},
      {"repeated section joins the first",
       "[EN]\na=1\n[DE]\nPRI_ID=7\n[EN]\nb=2\n",
       9,
       2,
       "EN",
       "EN",
       {{u"a", u"1"}, {u"b", u"2"}}},
      {"over-long value is cut to 1023 units",
       "[EN]\nlong=" + std::string(5000, 'x') + "\n",
       9,
       1,
       "EN",
       "EN",
       {{u"long", std::u16string(1023, u'x')}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = LoadTable(c.file, c.systemId);
    EXPECT_EQ(t->LanguageCount(), c.count);
    EXPECT_EQ(Utf16ToUtf8(t->CurrentCode()), c.current);
    EXPECT_EQ(Code(*t, t->Previous()), c.previous);
    for (const auto& [key, text] : c.lookups) {
      EXPECT_EQ(t->Lookup(key), text) << Utf16ToUtf8(key);
    }
  }
}

TEST(LanguageTable, NamesAndPrimaryIds) {
  auto t = LoadTable(kDeEn +
                         "[ZH]\nLANGUAGE=\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87\n"
                         "PRI_ID=4\n[XX]\nlanguage=not the name\n",
                     4);
  ASSERT_EQ(t->LanguageCount(), 4);
  struct Want {
    std::u16string code, name;
    // Stays 0 for a section without PRI_ID. In the loading test " 7x" is read as 7 and "abc" as 0.
    int id;
  } want[] = {
      {u"DE", u"Deutsch", 7}, {u"EN", u"English", 9}, {u"ZH", u"简体中文", 4}, {u"XX", u"", 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t->Language(i).code, want[i].code);
    EXPECT_EQ(t->Language(i).name, want[i].name);
    EXPECT_EQ(t->Language(i).primaryId, want[i].id);
  }
  EXPECT_EQ(t->CurrentCode(), u"ZH");
  EXPECT_EQ(t->Language(-1).code, u"");  // outside the table: an empty entry
  EXPECT_EQ(t->Language(4).code, u"");
  // LANGUAGE and PRI_ID are no texts; "language" in lower case is one.
  EXPECT_EQ(t->TextCount(), 4);
}

TEST(LanguageTable, SelectingLanguages) {
  auto t = LoadTable(kDeEn, 7);  // DE current, EN previous
  t->SelectLanguage(u"FR");      // unknown: nothing changes
  EXPECT_EQ(t->Current(), 0);
  EXPECT_EQ(t->Previous(), 1);
  t->SelectLanguage(u"de");  // codes compare exactly
  EXPECT_EQ(t->Current(), 0);
  EXPECT_EQ(t->Previous(), 1);

  // Index 1 is EN; DE, current until now, becomes previous.
  t->SelectLanguageIndex(1);
  EXPECT_EQ(t->Lookup(u"welcome"), u"Welcome");
  EXPECT_EQ(t->LookupPrevious(u"welcome"), u"Willkommen");
  t->SelectLanguage(u"EN");  // selecting the current one makes previous the same
  EXPECT_EQ(t->LookupPrevious(u"welcome"), u"Welcome");
  t->SelectLanguage(u"DE");
  EXPECT_EQ(t->Lookup(u"welcome"), u"Willkommen");
  // Selecting DE made EN previous, so a text that DE lacks can still be read there.
  EXPECT_EQ(t->LookupPrevious(u"onlyen"), u"Only English");

  t->SelectLanguageIndex(7);  // no such language: every text shows as its key
  // Unlike an unknown code, an index outside the table does become current, and DE moves to
  // previous as in a normal change.
  EXPECT_EQ(t->Lookup(u"welcome"), u"?welcome?");
  EXPECT_EQ(t->CurrentCode(), u"");
  EXPECT_EQ(t->LookupPrevious(u"welcome"), u"Willkommen");
}

TEST(LanguageTable, TablesNeverOverflow) {
  // Nine languages of 125 texts each: eight fill the 1000 texts, the ninth has none.
  std::string file;
  for (int lang = 0; lang < 9; ++lang) {
    file += "[L" + std::to_string(lang) + "]\nPRI_ID=" + std::to_string(20 + lang) + "\n";
    for (int k = 0; k < 125; ++k) {
      file += "k" + std::to_string(k) + "=text " + std::to_string(lang) + "." + std::to_string(k) +
              "\n";
    }
  }
  // L8 has the id 20 + 8 = 28 and becomes current although none of its texts fitted: a language is
  // stored for its section, not for its texts.
  auto t = LoadTable(file, 28);  // the ninth language's id
  EXPECT_EQ(t->TextCount(), kMaxTexts);
  EXPECT_EQ(t->LanguageCount(), 9);
  EXPECT_EQ(t->CurrentCode(), u"L8");
  EXPECT_EQ(t->Lookup(u"k0"), u"?k0?");
  t->SelectLanguage(u"L7");
  // k124 of L7 is text number 8 * 125 = 1000, the last one that fits.
  EXPECT_EQ(t->Lookup(u"k124"), u"text 7.124");
  EXPECT_EQ(t->Lookup(u"k0"), u"text 7.0");

  // 60 sections: the first 50 are languages, the rest and their texts are ignored.
  std::string many;
  for (int i = 0; i < 60; ++i) {
    many += "[S" + std::to_string(i) + "]\nPRI_ID=" + std::to_string(100 + i) +
            "\nt=" + std::to_string(i) + "\n";
  }
  t->LoadFile("/nonexistent/language.ini", 9);  // a reload starts from an empty table
  // The same object held nine languages before; a missing file must leave none of them behind.
  EXPECT_EQ(t->LanguageCount(), 0);
  // S55 has the id 100 + 55 = 155, but only S0 to S49 are stored. Nothing matches and there is no
  // EN, so the first language stays current.
  t = LoadTable(many, 155);  // the id of S55, which did not fit
  EXPECT_EQ(t->LanguageCount(), kMaxLanguages);
  // One text for each stored section, far below kMaxTexts, so here it is the language limit that
  // drops the rest.
  EXPECT_EQ(t->TextCount(), kMaxLanguages);
  EXPECT_EQ(t->CurrentCode(), u"S0");
  // A section that did not fit is an unknown code, which changes nothing.
  t->SelectLanguage(u"S55");
  EXPECT_EQ(t->CurrentCode(), u"S0");
  t->SelectLanguage(u"S49");
  EXPECT_EQ(t->Lookup(u"t"), u"49");
}

TEST(LanguageTable, LoadsFromTheDirectoryForTheUsersLocale) {
  FixtureDir dir;
  dir.Write("language.ini", kDeEn);
  struct Case {
    const char* lang;
    const char* expected;
  } cases[] = {{"de_DE.UTF-8", "DE"}, {"en_GB.UTF-8", "EN"}, {"C", "EN"}, {"ja_JP", "EN"}};
  for (const auto& c : cases) {
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both are unset to let LANG decide. The
    // three guards put the environment back at the end of each pass.
    ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt),
        lang("LANG", c.lang);
    auto t = std::make_unique<LanguageTable>();
    t->Load(dir.path());
    EXPECT_EQ(Utf16ToUtf8(t->CurrentCode()), c.expected) << c.lang;
  }
}

TEST(LanguageTable, ReadersSeeAWholeTextWhileTheLanguageChanges) {
  auto t = LoadTable(kDeEn, 9);
  // Atomic because the main thread sets it while the reader polls it.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      std::u16string s = t->Lookup(u"welcome");
      // Both languages have this key, so a mixed text or ?welcome? means that the reader saw a
      // half-made change. A failed ASSERT leaves only the lambda; the main thread still runs on to
      // join().
      ASSERT_TRUE(s == u"Welcome" || s == u"Willkommen") << Utf16ToUtf8(s);
      (void)t->LookupPrevious(u"welcome");
    }
  });
  for (int i = 0; i < 2000; ++i) t->SelectLanguageIndex(i % 2);
  // Must come before join(), or the reader would loop on and join() would never return.
  stop = true;
  reader.join();
}

namespace velmorant {
namespace {

// Values go where each language's text puts its markers.
TEST(TextArguments, ValuesTakeThePlacesOfTheirMarkers) {
  struct Case {
    std::u16string text;
    // A marker without a value stays as it is. Inserted text is not searched again: "%1 then %2"
    // with the values "%2" and "y" gives "%2 then y", not "y then y".
    std::vector<std::u16string> values;
    std::u16string expected;
  } cases[] = {
      {u"Work unit %1 was removed.", {u"wu-7"}, u"Work unit wu-7 was removed."},
      {u"%2 keeps %1 records", {u"3", u"cache.txt.dropped"}, u"cache.txt.dropped keeps 3 records"},
      {u"%1 and %1", {u"x"}, u"x and x"},
      {u"no markers", {u"x"}, u"no markers"},
      {u"%2 without its value", {u"x"}, u"%2 without its value"},
      {u"%1 then %2", {u"%2", u"y"}, u"%2 then y"},
      {u"?missing?", {u"x"}, u"?missing?"},
  };
  for (const Case& c : cases) {
    std::u16string text = c.text;
    // The braced list has a fixed length, so each number of values needs its own call. A case with
    // three values would compare the text unchanged until a branch for it is added.
    if (c.values.size() == 1) text = WithArguments(text, {c.values[0]});
    if (c.values.size() == 2) text = WithArguments(text, {c.values[0], c.values[1]});
    EXPECT_EQ(text, c.expected);
  }
}

}  // namespace
}  // namespace velmorant
