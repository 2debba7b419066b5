#include <cstdlib>
#include <string>
#include <string_view>

#include "lang/LanguageTable.h"

namespace velmorant {

namespace {

constexpr int kEnglish = 0x09;

struct IsoLanguage {
  std::string_view iso;  // ISO 639-1 code, or ISO 639-2/3 where a locale uses one
  int primary;           // the platform's primary language number
};

// ISO 639 codes of locale names and the primary language numbers of the platform's
// language identifiers. Languages that share a number there (Serbian, Croatian,
// Bosnian; the Norwegian forms) share it here.
constexpr IsoLanguage kIsoLanguages[] = {
    {"af", 0x36},  {"am", 0x5E},  {"ar", 0x01},  {"as", 0x4D}, {"az", 0x2C}, {"ba", 0x6D},
    {"be", 0x23},  {"bg", 0x02},  {"bn", 0x45},  {"bo", 0x51}, {"br", 0x7E}, {"bs", 0x1A},
    {"ca", 0x03},  {"co", 0x83},  {"cs", 0x05},  {"cy", 0x52}, {"da", 0x06}, {"de", 0x07},
    {"dv", 0x65},  {"el", 0x08},  {"en", 0x09},  {"es", 0x0A}, {"et", 0x25}, {"eu", 0x2D},
    {"fa", 0x29},  {"fi", 0x0B},  {"fil", 0x64}, {"fo", 0x38}, {"fr", 0x0C}, {"fy", 0x62},
    {"ga", 0x3C},  {"gd", 0x91},  {"gl", 0x56},  {"gu", 0x47}, {"ha", 0x68}, {"haw", 0x75},
    {"he", 0x0D},  {"hi", 0x39},  {"hr", 0x1A},  {"hu", 0x0E}, {"hy", 0x2B}, {"id", 0x21},
    {"ig", 0x70},  {"in", 0x21},  {"is", 0x0F},  {"it", 0x10}, {"iu", 0x5D}, {"iw", 0x0D},
    {"ja", 0x11},  {"ka", 0x37},  {"kk", 0x3F},  {"kl", 0x6F}, {"km", 0x53}, {"kn", 0x4B},
    {"ko", 0x12},  {"kok", 0x57}, {"ks", 0x60},  {"ku", 0x92}, {"ky", 0x40}, {"lb", 0x6E},
    {"lo", 0x54},  {"lt", 0x27},  {"lv", 0x26},  {"mi", 0x81}, {"mk", 0x2F}, {"ml", 0x4C},
    {"mn", 0x50},  {"mr", 0x4E},  {"ms", 0x3E},  {"mt", 0x3A}, {"nb", 0x14}, {"ne", 0x61},
    {"nl", 0x13},  {"nn", 0x14},  {"no", 0x14},  {"oc", 0x82}, {"or", 0x48}, {"pa", 0x46},
    {"pl", 0x15},  {"ps", 0x63},  {"pt", 0x16},  {"qu", 0x6B}, {"rm", 0x17}, {"ro", 0x18},
    {"ru", 0x19},  {"rw", 0x87},  {"sa", 0x4F},  {"sd", 0x59}, {"se", 0x3B}, {"si", 0x5B},
    {"sk", 0x1B},  {"sl", 0x24},  {"sq", 0x1C},  {"sr", 0x1A}, {"sv", 0x1D}, {"sw", 0x41},
    {"syr", 0x5A}, {"ta", 0x49},  {"te", 0x4A},  {"tg", 0x28}, {"th", 0x1E}, {"tk", 0x42},
    {"tn", 0x32},  {"tr", 0x1F},  {"tt", 0x44},  {"ug", 0x80}, {"uk", 0x22}, {"ur", 0x20},
    {"uz", 0x43},  {"vi", 0x2A},  {"wo", 0x88},  {"xh", 0x34}, {"yo", 0x6A}, {"zh", 0x04},
    {"zu", 0x35},
};

}  // namespace

int PrimaryLanguageIdOfLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  std::string_view lang = locale.substr(0, locale.find_first_of("_.@-"));
  if (lang.empty() || lang == "C" || lang == "POSIX") return kEnglish;
  std::string lower(lang);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const IsoLanguage& l : kIsoLanguages) {
    if (l.iso == lower) return l.primary;
  }
  return 0;
}

int SystemPrimaryLanguageId() {
  // The order in which the C library itself picks the language of messages.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return PrimaryLanguageIdOfLocale(value);
  }
  return kEnglish;
}

}  // namespace velmorant
