// Feeds arbitrary bytes to the profile-file reader and checks what every reader of
// config.ini, language.ini and country.ini relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IniFile.h"

using velmorant::IniFile;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::size_t ListUnits(const std::vector<std::u16string>& names) {
  std::size_t units = 1;
  for (const auto& n : names) units += n.size() + 1;
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  IniFile ini;
  ini.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto sections = ini.SectionNames();
  Check(ListUnits(sections) <= IniFile::kSectionListUnits);
  for (const auto& s : sections) {
    Check(!s.empty());
    const auto keys = ini.KeyNames(s);
    Check(ListUnits(keys) <= IniFile::kKeyListUnits);
    for (const auto& k : keys) {
      Check(!k.empty());
      const std::u16string a = ini.GetString(s, k, u"a");
      const std::u16string b = ini.GetString(s, k, u"b");
      Check(a == b);  // a listed key is found, never replaced by the default
      Check(a.size() < IniFile::kValueUnits);
      Check(a.empty() || (a.back() < 0xD800 || a.back() > 0xDBFF));
      Check(ini.GetInt(s, k, 1) == ini.GetInt(s, k, 2));
    }
    Check(ini.GetString(s, u"\u0001missing", u"d") == u"d");
  }
  return 0;
}
