#include "lang/CountryTable.h"

#include "platform/IniFile.h"

namespace velmorant {

void CountryTable::Load(const std::string& dir) {
  LoadFile(dir + "/country.ini");
}

void CountryTable::LoadFile(const std::string& path) {
  for (int i = 0; i < count_; ++i) countries_[i] = CountryEntry{};
  count_ = 0;
  IniFile ini;
  ini.Load(path);
  for (const std::u16string& section : ini.SectionNames()) {
    const int index = FindOrAddCountry(section);
    if (index < 0) continue;  // the table is full: the surplus is ignored
    for (const std::u16string& key : ini.KeyNames(section)) {
      if (key == u"fullname") countries_[index].fullname = ini.GetString(section, key);
    }
  }
}

int CountryTable::FindOrAddCountry(std::u16string_view code) {
  std::u16string wanted(code);
  for (char16_t& c : wanted) {
    if (c == u'^') c = u' ';
  }
  for (int i = 0; i < count_; ++i) {
    if (countries_[i].code == wanted) return i;
  }
  if (count_ == kMaxCountries) return -1;
  countries_[count_] = CountryEntry{std::move(wanted), {}};
  return count_++;
}

const CountryEntry& CountryTable::Country(int i) const {
  static const CountryEntry kNone;
  return i >= 0 && i < count_ ? countries_[i] : kNone;
}

}  // namespace velmorant
