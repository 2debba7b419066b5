/*
 * Parses UTF-8 INI text into sections held in file order and answers lookups by name. Loading
 * reads the whole file and hands it to the parser, which cuts it into lines and adds each key to
 * the section opened last. Folded names map to positions in the vectors, so lookups ignore case
 * while listings keep the spelling of the file. Each parse starts from nothing, and lists and
 * string values are cut to their fixed sizes on the way out, not when stored.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/TextCodec.h"
#include "platform/UniqueFd.h"

namespace velmorant {

namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A text of 1500 units keeps its first 1023, or 1022 when the 1023rd is a high surrogate.
std::u16string CutToValueBuffer(std::u16string_view s) {
  constexpr std::size_t kMax = IniFile::kValueUnits - 1;
  if (s.size() <= kMax) return std::u16string(s);
  std::size_t n = kMax;
  // A lone high surrogate at the end would be half a character.
  if (s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
  return std::u16string(s.substr(0, n));
}

// Keeps the names that fit completely into a list-form buffer of `units`:
// each name and its terminator, plus the final empty name.
std::vector<std::u16string> FitList(std::vector<std::u16string> names, std::size_t units) {
  std::size_t used = 1;  // the empty name that ends the list
  std::size_t kept = 0;
  // With units = 8, the names "ab" and "cde" use 1 + 3 + 4 = 8 and both fit. The loop stops at the
  // first name that does not fit, so a shorter one after it is not kept either.
  for (const auto& n : names) {
    if (used + n.size() + 1 > units) break;
    used += n.size() + 1;
    ++kept;
  }
  names.resize(kept);
  return names;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  struct stat st {};
  // Opening a directory read-only succeeds, so the type check is what rejects it.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::u16string FoldIniName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c + 32);
    } else if (c < 0xC0) {
      continue;
    } else if ((c <= 0xDE && c != 0xD7) ||                  // Latin-1 capitals
               (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||  // Greek capitals
               (c >= 0x410 && c <= 0x42F)) {                // basic Cyrillic capitals
      // The ranges above lie 32 below their small letters, as in 0x410 to 0x430. 0xD7 is the
      // multiplication sign and 0x3A2 is unassigned, so both stay as they are.
      c = static_cast<char16_t>(c + 32);
    } else if (c >= 0x400 && c <= 0x40F) {  // Cyrillic capitals with marks
      // Here the distance is 80: 0x401 becomes 0x451.
      c = static_cast<char16_t>(c + 80);
    }
  }
  return out;
}

bool IniFile::Load(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) {
    // Clears what an earlier load left, so that a failed one does not go on showing old values.
    Parse({});
    return false;
  }
  Parse(bytes);
  return true;
}

void IniFile::Parse(std::string_view bytes) {
  sections_.clear();
  sectionIndex_.clear();
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const std::u16string text = Utf8ToUtf16(bytes);
  std::u16string_view rest(text);
  Section* current = nullptr;
  while (!rest.empty()) {
    // A CRLF pair ends two lines, the second of them empty, and AddLine skips empty lines.
    std::size_t end = rest.find_first_of(u"\r\n");
    std::u16string_view line = rest.substr(0, end);
    AddLine(line, current);
    if (end == std::u16string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

// current points into sections_, whose push_back may move the elements, so it is set anew right
// after a section is added. It is null while keys belong to no section.
void IniFile::AddLine(std::u16string_view raw, Section*& current) {
  std::u16string_view line = Trim(raw);
  if (line.empty() || line.front() == u';') return;
  if (line.front() == u'[') {
    std::size_t close = line.find(u']');
    if (close == std::u16string_view::npos) {
      // A broken header: its keys belong to no section rather than to the one before.
      current = nullptr;
      return;
    }
    std::u16string_view name = Trim(line.substr(1, close - 1));
    if (name.empty()) {
      current = nullptr;  // an empty name cannot be listed or read: its keys are lost
      return;
    }
    std::u16string folded = FoldIniName(name);
    // sections_.size() is the index the new section is about to get, so the push must follow at
    // once. For a known name nothing is inserted and the old index is used.
    auto [it, added] = sectionIndex_.try_emplace(std::move(folded), sections_.size());
    if (added) sections_.push_back(Section{std::u16string(name), {}, {}});
    current = &sections_[it->second];
    return;
  }
  if (current == nullptr) return;
  std::size_t eq = line.find(u'=');
  if (eq == std::u16string_view::npos) return;
  // Only the first "=" splits: "a = b=c" gives the key "a" and the value "b=c".
  std::u16string_view key = Trim(line.substr(0, eq));
  if (key.empty()) return;
  std::u16string_view value = Trim(line.substr(eq + 1));
  // Must come before the push_back, while keys.size() is still this key's index. A repeated key
  // leaves the map at the first one but is still listed.
  current->firstKey.try_emplace(FoldIniName(key), current->keys.size());
  current->keys.push_back(Key{std::u16string(key), std::u16string(value)});
}

const IniFile::Section* IniFile::FindSection(std::u16string_view name) const {
  auto it = sectionIndex_.find(FoldIniName(Trim(name)));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const std::u16string* IniFile::FindValue(std::u16string_view section,
                                         std::u16string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return nullptr;
  auto it = s->firstKey.find(FoldIniName(Trim(key)));
  return it == s->firstKey.end() ? nullptr : &s->keys[it->second].value;
}

std::vector<std::u16string> IniFile::SectionNames() const {
  std::vector<std::u16string> names;
  names.reserve(sections_.size());
  for (const auto& s : sections_) names.push_back(s.name);
  return FitList(std::move(names), kSectionListUnits);
}

std::vector<std::u16string> IniFile::KeyNames(std::u16string_view section) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return {};
  std::vector<std::u16string> names;
  names.reserve(s->keys.size());
  for (const auto& k : s->keys) names.push_back(k.name);
  return FitList(std::move(names), kKeyListUnits);
}

std::u16string IniFile::GetString(std::u16string_view section, std::u16string_view key,
                                  std::u16string_view fallback) const {
  const std::u16string* v = FindValue(section, key);
  return CutToValueBuffer(v != nullptr ? std::u16string_view(*v) : fallback);
}

std::int32_t IniFile::GetInt(std::u16string_view section, std::u16string_view key,
                             std::int32_t fallback) const {
  const std::u16string* found = FindValue(section, key);
  if (found == nullptr) return fallback;
  return ParseLeadingDecimal(*found).value_or(0);
}

std::optional<std::int32_t> ParseLeadingDecimal(std::u16string_view v) {
  bool negative = false;
  if (!v.empty() && v.front() == u'-') {
    negative = true;
    v.remove_prefix(1);
  }
  if (v.empty() || v.front() < u'0' || v.front() > u'9') return std::nullopt;
  // Accumulate towards the limit; past it the result stays clamped.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
  // n holds the magnitude, so the limit is 2147483648 for negative numbers and 2147483647 for
  // others. "-12px" stops at the "p" with n = 12 and gives -12.
  std::int64_t n = 0;
  for (char16_t c : v) {
    if (c < u'0' || c > u'9') break;
    n = n * 10 + (c - u'0');
    if (n > limit) n = limit;  // stays clamped: limit * 10 + 9 still fits 64 bits
  }
  return static_cast<std::int32_t>(negative ? -n : n);
}

}  // namespace velmorant
