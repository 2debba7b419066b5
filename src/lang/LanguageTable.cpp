#include "lang/LanguageTable.h"

#include "platform/IniFile.h"

namespace velmorant {

namespace {
constexpr std::u16string_view kLanguageKey = u"LANGUAGE";
constexpr std::u16string_view kPrimaryIdKey = u"PRI_ID";
// The primary language is the low 10 bits of a system language identifier.
constexpr int kPrimaryLanguageMask = 0x3FF;
}  // namespace

void LanguageTable::Clear() {
  for (int i = 0; i < languageCount_; ++i) languages_[i] = LanguageEntry{};
  for (int i = 0; i < textCount_; ++i) texts_[i] = TextEntry{};
  languageCount_ = 0;
  textCount_ = 0;
  current_ = 0;
  previous_ = 0;
}

void LanguageTable::Load(const std::string& dir) {
  LoadFile(dir + "/language.ini", SystemPrimaryLanguageId());
}

void LanguageTable::LoadFile(const std::string& path, int systemPrimaryId) {
  Clear();
  IniFile ini;
  ini.Load(path);  // a missing file leaves the table empty: every text shows as its key
  for (const std::u16string& section : ini.SectionNames()) {
    int lang = 0;
    while (lang < languageCount_ && languages_[lang].code != section) ++lang;
    if (lang == languageCount_) {
      if (languageCount_ == kMaxLanguages) continue;
      languages_[languageCount_++] = LanguageEntry{section, {}, 0};
    }
    LanguageEntry& entry = languages_[lang];
    for (const std::u16string& key : ini.KeyNames(section)) {
      std::u16string value = ini.GetString(section, key);
      if (key == kLanguageKey) {
        entry.name = std::move(value);
      } else if (key == kPrimaryIdKey) {
        if (auto id = ParseLeadingDecimal(value)) entry.primaryId = *id;
      } else if (textCount_ < kMaxTexts) {
        texts_[textCount_++] = TextEntry{lang, key, std::move(value)};
      }
    }
  }

  SelectLanguage(u"EN");
  // A neutral (unknown) system language matches no section, not even one that lacks
  // its PRI_ID, so that such a section never wins over "EN".
  const int primary = systemPrimaryId & kPrimaryLanguageMask;
  if (primary != 0) {
    for (int i = 0; i < languageCount_; ++i) {
      if (languages_[i].primaryId == primary) {
        SelectLanguage(languages_[i].code);
        break;
      }
    }
  }
}

const LanguageEntry& LanguageTable::Language(int i) const {
  static const LanguageEntry kNone;
  return i >= 0 && i < languageCount_ ? languages_[i] : kNone;
}

std::u16string LanguageTable::CurrentCode() const {
  return Language(current_.load()).code;
}

std::u16string LanguageTable::LookupIn(int language, std::u16string_view key) const {
  for (int i = 0; i < textCount_; ++i) {
    const TextEntry& t = texts_[i];
    if (t.language == language && t.key == key) return t.text;
  }
  std::u16string missing;
  missing.reserve(key.size() + 2);
  missing += u'?';
  missing += key;
  missing += u'?';
  return missing;
}

std::u16string LanguageTable::Lookup(std::u16string_view key) const {
  return LookupIn(current_.load(std::memory_order_relaxed), key);
}

std::u16string LanguageTable::LookupPrevious(std::u16string_view key) const {
  return LookupIn(previous_.load(std::memory_order_relaxed), key);
}

void LanguageTable::SelectLanguage(std::u16string_view code) {
  for (int i = 0; i < languageCount_; ++i) {
    if (languages_[i].code == code) {
      SelectLanguageIndex(i);
      return;
    }
  }
}

void LanguageTable::SelectLanguageIndex(int index) {
  // Only the window thread changes the indexes; a reader on another thread may see
  // the new current with the old previous for a moment, which is harmless.
  previous_.store(current_.load());
  current_.store(index);
}

}  // namespace velmorant
