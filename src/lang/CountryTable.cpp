/*
 * Fills a fixed array of countries from an INI file and gives out their names by index. LoadFile
 * has FindOrAddCountry place each section, then adds the names to that entry; slots below count_
 * are in use. DisplayName reads through Country, so a bad index gives an empty name.
 */
#include "lang/CountryTable.h"

#include "platform/IniFile.h"

namespace velmorant {

namespace {
// Keys of the names in other languages: "fullname_" and the language's code.
constexpr std::u16string_view kTranslatedPrefix = u"fullname_";
}  // namespace

void CountryTable::Load(const std::string& dir) {
  LoadFile(dir + "/country.ini");
}

void CountryTable::LoadFile(const std::string& path) {
  for (int i = 0; i < count_; ++i) countries_[i] = CountryEntry{};
  count_ = 0;
  IniFile ini;
  ini.Load(path);
  for (const std::u16string& section : ini.SectionNames()) {
    // Sections whose codes become equal share one entry: a later fullname replaces the earlier
    // one, translations add up.
    const int index = FindOrAddCountry(section);
    if (index < 0) continue;  // the table is full: the surplus is ignored
    for (const std::u16string& key : ini.KeyNames(section)) {
      if (key == u"fullname") {
        countries_[index].fullname = ini.GetString(section, key);
      } else if (key.size() > kTranslatedPrefix.size() &&
                 std::u16string_view(key).substr(0, kTranslatedPrefix.size()) ==
                     kTranslatedPrefix) {
        // Cuts off the nine prefix characters, so "fullname_DE" is stored under "DE". A bare
        // "fullname_" fails the size test and is ignored.
        countries_[index].translated.emplace_back(key.substr(kTranslatedPrefix.size()),
                                                  ini.GetString(section, key));
      }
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

const std::u16string& CountryTable::DisplayName(int i, std::u16string_view languageCode) const {
  const CountryEntry& entry = Country(i);
  for (const auto& [language, name] : entry.translated) {
    // Key names match without regard to case, as every INI key does.
    if (language.size() != languageCode.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < language.size() && same; ++k) {
      const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
      same = lower(language[k]) == lower(languageCode[k]);
    }
    // An empty translation is passed over, so fullname can still be shown.
    if (same && !name.empty()) return name;
  }
  return entry.fullname;
}

const CountryEntry& CountryTable::Country(int i) const {
  // Static, so the returned reference outlives the call.
  static const CountryEntry kNone;
  return i >= 0 && i < count_ ? countries_[i] : kNone;
}

}  // namespace velmorant
