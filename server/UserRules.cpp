/*
 * Decides which user names and passwords the server accepts, and folds names to lower case for
 * comparison. Each entry point first decodes the bytes into code points; the two checks refuse
 * text that fails to decode, while folding hands it back unchanged. The checks then share one
 * character filter and one length measure, and folding encodes its mapped code points back to
 * UTF-8.
 */
#include "UserRules.h"

#include <locale.h>
#include <wctype.h>

#include <optional>
#include <vector>

namespace velmorant::server {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
std::optional<std::vector<char32_t>> Decode(const std::string& utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    int extra;
    char32_t cp, min;
    if (b < 0x80) {
      extra = 0, cp = b, min = 0;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    // i + extra is the index of the sequence's last byte, so text cut off in the middle of a
    // character is refused before the loop below reads past its end.
    if (i + static_cast<std::size_t>(extra) >= utf8.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    // min catches overlong forms: C1 81 decodes to 0x41, which is below 0x80 and needs only one
    // byte, so it is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string Encode(const std::vector<char32_t>& cps) {
  std::string out;
  for (char32_t c : cps) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool IsControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Characters that show nothing or turn the text around: they make one name look
// like another.
bool IsInvisibleOrDirectional(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0x061C || c == 0xFEFF || c == 0x00AD;
}

bool IsForbiddenByClient(char32_t c) {
  return c == U'|' || c == U'>' || c == U'<' || c == U';' || c == U',' || c == U'\'' || c == U'"';
}

std::size_t Utf16Length(const std::vector<char32_t>& cps) {
  std::size_t n = 0;
  // Code points from 0x10000 up take a surrogate pair in UTF-16, so ten characters such as U+1F600
  // already fill the 20 units allowed.
  for (char32_t c : cps) n += c >= 0x10000 ? 2 : 1;
  return n;
}

bool CleanText(const std::vector<char32_t>& cps) {
  for (char32_t c : cps)
    if (IsControl(c) || IsInvisibleOrDirectional(c) || IsForbiddenByClient(c)) return false;
  return true;
}

bool IsBlank(char32_t c) {
  return c == U' ' || c == 0x00A0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A);
}

}  // namespace

bool IsAcceptableUserName(const std::string& utf8) {
  auto cps = Decode(utf8);
  if (!cps || !CleanText(*cps)) return false;
  const std::size_t length = Utf16Length(*cps);
  if (length < 3 || length > 20) return false;
  // The length test has to come first: front() and back() are undefined on an empty vector.
  if (IsBlank(cps->front()) || IsBlank(cps->back())) return false;
  // The client takes this name to mean that no user is registered yet.
  return utf8 != "noname";
}

bool IsAcceptablePassword(const std::string& utf8) {
  auto cps = Decode(utf8);
  return cps && !cps->empty() && CleanText(*cps) && Utf16Length(*cps) <= 20;
}

std::string FoldName(const std::string& utf8) {
  auto cps = Decode(utf8);
  if (!cps) return utf8;
  // C.UTF-8 carries the Unicode case mappings whatever locale the process runs in.
  static const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  for (char32_t& c : *cps) {
    // When newlocale fails, only A to Z are folded, so "É" and "é" stay different names.
    if (utf8Locale)
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8Locale));
    else if (c >= U'A' && c <= U'Z')
      c = c - U'A' + U'a';
  }
  return Encode(*cps);
}

}  // namespace velmorant::server
