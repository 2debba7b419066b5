#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmorant {

// A read-only profile (INI) file with the rules the client's files were written for:
// - "[name]" opens a section, "key=value" adds a key; every other line (comments,
//   text without "=", keys before the first section, empty names) is ignored, and
//   the keys after a header without "]" or with an empty name belong to no section;
// - section and key names match without regard to case; names and values are trimmed
//   of blanks; the first of two equal keys wins; a section that appears again goes on
//   the first one with that name;
// - sections and keys enumerate in file order; key lines that differ only in case (or
//   not at all) are each listed, and each reads the value of the first of them;
// - the file is UTF-8 (a leading byte-order mark is skipped, bad bytes become U+FFFD);
//   LF, CRLF and CR all end a line; lines may be of any length.
// Enumerations keep the limits of the platform's list form (zero-terminated names
// ended by an empty name in a fixed buffer): a name that would not fit completely is
// dropped together with every name after it.
class IniFile {
 public:
  static constexpr std::size_t kSectionListUnits = 2048;
  static constexpr std::size_t kKeyListUnits = 10240;
  static constexpr std::size_t kValueUnits = 1024;  // values are cut to 1023 units

  IniFile() = default;

  // Reads the file at `path`. A file that cannot be read (missing, a directory, no
  // permission) leaves the reader empty and returns false.
  bool Load(const std::string& path);
  // Replaces the contents with the parsed UTF-8 text (for files read elsewhere).
  void Parse(std::string_view bytes);

  std::vector<std::u16string> SectionNames() const;
  std::vector<std::u16string> KeyNames(std::u16string_view section) const;

  // The value, or `fallback` when the section or key is missing; either is cut to
  // at most 1023 UTF-16 units (one less when the cut would split a surrogate pair).
  std::u16string GetString(std::u16string_view section, std::u16string_view key,
                           std::u16string_view fallback = {}) const;
  // The decimal number at the start of the value (a leading "-" allowed), 0 when the
  // value does not start with a digit (an empty value included), `fallback` when the
  // key is missing. Numbers beyond the 32-bit range clamp to INT32_MIN/INT32_MAX,
  // so that an absurd setting reads as an extreme value, never as a wrapped small one.
  std::int32_t GetInt(std::u16string_view section, std::u16string_view key,
                      std::int32_t fallback) const;

 private:
  struct Key {
    std::u16string name;
    std::u16string value;
  };
  struct Section {
    std::u16string name;
    std::vector<Key> keys;                                     // every key line, in file order
    std::unordered_map<std::u16string, std::size_t> firstKey;  // folded name -> key index
  };

  const Section* FindSection(std::u16string_view name) const;
  const std::u16string* FindValue(std::u16string_view section, std::u16string_view key) const;
  void AddLine(std::u16string_view line, Section*& current);

  std::vector<Section> sections_;
  std::unordered_map<std::u16string, std::size_t> sectionIndex_;  // folded name -> index
};

// The decimal number at the start of `text` (a leading "-" allowed), clamped to the
// 32-bit range; nothing when `text` does not start with a number.
std::optional<std::int32_t> ParseLeadingDecimal(std::u16string_view text);

// Folds letters for the profile files' case-insensitive name comparison: ASCII and
// the single-unit upper-case letters of Latin-1, Greek and Cyrillic.
std::u16string FoldIniName(std::u16string_view name);

}  // namespace velmorant
