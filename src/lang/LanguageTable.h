#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmorant {

constexpr int kMaxLanguages = 50;
constexpr int kMaxTexts = 1000;
constexpr int kMaxCountries = 300;

struct LanguageEntry {
  std::u16string code;
  std::u16string name;
  std::int32_t primaryId = 0;
};

struct TextEntry {
  std::int32_t language = 0;
  std::u16string key;
  std::u16string text;
};

// All languages and texts of language.ini. Built once on the window thread before
// other threads start; afterwards only current/previous change (window thread).
class LanguageTable {
 public:
  LanguageTable() = default;
  LanguageTable(const LanguageTable&) = delete;
  LanguageTable& operator=(const LanguageTable&) = delete;

  // Reads <dir>/language.ini and chooses the default language.
  void Load(const std::string& dir);
  // Reads an INI file and chooses the default for a given system primary language id.
  void LoadFile(const std::string& path, int systemPrimaryId);

  std::u16string Lookup(std::u16string_view key) const;
  std::u16string LookupPrevious(std::u16string_view key) const;
  void SelectLanguage(std::u16string_view code);
  void SelectLanguageIndex(int index);

  int LanguageCount() const { return languageCount_; }
  // An index outside the table gives an empty entry.
  const LanguageEntry& Language(int i) const;
  int Current() const { return current_.load(); }
  int Previous() const { return previous_.load(); }
  std::u16string CurrentCode() const;
  int TextCount() const { return textCount_; }

 private:
  std::u16string LookupIn(int language, std::u16string_view key) const;

  void Clear();

  LanguageEntry languages_[kMaxLanguages];
  std::int32_t languageCount_ = 0;
  std::atomic<std::int32_t> current_{0};
  std::atomic<std::int32_t> previous_{0};
  TextEntry texts_[kMaxTexts];
  std::int32_t textCount_ = 0;
};

// Primary language number of the user's locale (LC_ALL, LC_MESSAGES, LANG): the
// first of them that is set and not empty.
int SystemPrimaryLanguageId();
// Primary language number of one locale name such as "de_DE.UTF-8": English (9) for
// "C", "POSIX" and an empty name, 0 (neutral) for a language the table does not know.
int PrimaryLanguageIdOfLocale(std::string_view locale);

}  // namespace velmorant
