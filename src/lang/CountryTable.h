#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/LanguageTable.h"

namespace velmorant {

struct CountryEntry {
  std::u16string code;
  std::u16string fullname;
  // The name in other languages ("fullname_DE"), as (language code, name), file order.
  std::vector<std::pair<std::u16string, std::u16string>> translated;
};

// The countries of country.ini, in file order, for the registration dialog's list.
// A section name writes a blank as "^" (names are trimmed of blanks), so "^^" is the
// code of two blanks: no country chosen.
class CountryTable {
 public:
  CountryTable() = default;
  CountryTable(const CountryTable&) = delete;
  CountryTable& operator=(const CountryTable&) = delete;

  // Reads <dir>/country.ini; a missing file gives an empty table.
  void Load(const std::string& dir);
  void LoadFile(const std::string& path);

  // Index of the first country whose code is `code` with every "^" made a blank;
  // appends such a country with an empty fullname when there is none. -1 when there
  // is none and the table is full.
  int FindOrAddCountry(std::u16string_view code);

  int Count() const { return count_; }
  // An index outside the table gives an empty entry.
  const CountryEntry& Country(int i) const;
  // The name of country i in the language of `languageCode` where the file has one,
  // otherwise its fullname.
  const std::u16string& DisplayName(int i, std::u16string_view languageCode) const;

 private:
  std::int32_t count_ = 0;
  CountryEntry countries_[kMaxCountries];
};

}  // namespace velmorant
