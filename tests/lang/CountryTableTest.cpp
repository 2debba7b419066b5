/*
 * Checks the country table read from country.ini: how sections and their fullname keys become
 * rows, how FindOrAddCountry appends unknown codes until the table is full, and how DisplayName
 * picks a translation or falls back to fullname. Each test loads tables of its own through
 * LoadCountries, where nullopt stands for a missing file.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "lang/CountryTable.h"
#include "lang/LangTestSupport.h"
#include "platform/TextCodec.h"

using namespace velmorant;
using velmorant::test::FixtureDir;

namespace {

// The fixture directory is removed on return, so the tests see only what Load kept in memory.
std::unique_ptr<CountryTable> LoadCountries(const std::optional<std::string>& content) {
  FixtureDir dir;
  if (content) dir.Write("country.ini", *content);
  auto table = std::make_unique<CountryTable>();
  table->Load(dir.path());
  return table;
}

using Rows = std::vector<std::pair<std::u16string, std::u16string>>;

// Keeps the table's order, so one comparison also catches a row too many or out of place.
Rows AllRows(const CountryTable& t) {
  Rows rows;
  for (int i = 0; i < t.Count(); ++i) rows.emplace_back(t.Country(i).code, t.Country(i).fullname);
  return rows;
}

}  // namespace

TEST(CountryTable, Reading) {
  // Sections merge in any case while reading, so [at] adds no row beside [AT], whereas
  // FindOrAddCountry tells "de" from "DE". A section without the exact key fullname still makes a
  // row, with an empty name.
  struct Case {
    const char* name;
    std::optional<std::string> file;
    Rows rows;
  } cases[] = {
      {"missing file", std::nullopt, {}},
      {"empty file", "", {}},
      {"carets become blanks",
       "[^^]\nfullname=(none)\n[Bosnia^Herz]\nfullname=B & H\n[^X]\n",
       {{u"  ", u"(none)"}, {u"Bosnia Herz", u"B & H"}, {u" X", u""}}},
      {"only the key fullname counts",
       "[DE]\nname=Deutschland\nfullname = Germany \nx=1\n",
       {{u"DE", u"Germany"}}},
      {"another spelling is not the key", "[DE]\nFullName=Germany\n", {{u"DE", u""}}},
      {"BOM, CRLF and garbage",
       "\xEF\xBB\xBF;comment\r\n[FR]\r\n???\r\nfullname=France\r\n[\r\n"
       "[IT]\r\nfullname=Italy",
       {{u"FR", u"France"}, {u"IT", u"Italy"}}},
      {"repeated code keeps one entry",
       "[AT]\nfullname=Austria\n[at]\n[AT]\nother=1\n",
       {{u"AT", u"Austria"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = LoadCountries(c.file);
    EXPECT_EQ(AllRows(*t), c.rows);
  }
}

TEST(CountryTable, FindOrAddAndTheLimit) {
  auto t = LoadCountries("[^^]\nfullname=(none)\n[DE]\nfullname=Germany\n");
  // Carets are converted in the searched code too, so "^^" and two blanks find the same row.
  EXPECT_EQ(t->FindOrAddCountry(u"^^"), 0);
  EXPECT_EQ(t->FindOrAddCountry(u"  "), 0);
  EXPECT_EQ(t->FindOrAddCountry(u"DE"), 1);
  EXPECT_EQ(t->FindOrAddCountry(u"de"), 2);  // codes compare exactly
  EXPECT_EQ(t->Country(2).fullname, u"");
  EXPECT_EQ(t->Count(), 3);

  std::string many;
  // Ten sections more than fit: C0 to C299 are kept, C300 to C309 are dropped.
  for (int i = 0; i < 310; ++i)
    many += "[C" + std::to_string(i) + "]\nfullname=N" + std::to_string(i) + "\n";
  t = LoadCountries(many);
  EXPECT_EQ(t->Count(), kMaxCountries);
  EXPECT_EQ(t->Country(299).fullname, u"N299");
  EXPECT_EQ(t->FindOrAddCountry(u"C305"), -1);  // full: nothing appended
  // A full table refuses only new codes; those it holds are still found.
  EXPECT_EQ(t->FindOrAddCountry(u"C10"), 10);
  EXPECT_EQ(t->Count(), kMaxCountries);
  EXPECT_EQ(t->Country(300).code, u"");  // outside the table: an empty entry

  t = LoadCountries(std::nullopt);
  EXPECT_EQ(t->FindOrAddCountry(u"^^"), 0);  // the dialog's preselection appends it
  EXPECT_EQ(t->Country(0).code, u"  ");
}

TEST(CountryTable, NamesInTheInterfaceLanguage) {
  // A translation is the key fullname_ plus the language code within the country's own section.
  auto t = LoadCountries(
      "[DE]\nfullname=Germany\nfullname_DE=Deutschland\nfullname_zh=德国\n"
      "[FR]\nfullname=France\nfullname_DE=\n"
      "[IT]\nfullname=Italy\n");
  const struct {
    int index;
    const char16_t* language;
    const char16_t* shown;
  } cases[] = {
      {0, u"DE", u"Deutschland"}, {0, u"de", u"Deutschland"},  // keys match in any case
      {0, u"ZH", u"德国"},        {0, u"EN", u"Germany"},      // no key: the fullname
      {0, u"", u"Germany"},       {1, u"DE", u"France"},       // an empty name: the fullname
      {2, u"DE", u"Italy"},       {5, u"DE", u""},             // outside the table
  };
  for (const auto& c : cases)
    EXPECT_EQ(t->DisplayName(c.index, c.language), c.shown) << c.index << Utf16ToUtf8(c.language);
  // The translations are no countries of their own.
  EXPECT_EQ(t->Count(), 3);
  // A translation does not replace the name from the plain key.
  EXPECT_EQ(t->Country(0).fullname, u"Germany");
}
