/*
 * Converts text between UTF-8 and UTF-16; input that cannot be decoded becomes U+FFFD and the scan
 * goes on. Both functions decode one code point per pass and then encode it for the other side, so
 * a lone surrogate gets through in neither direction.
 */
#include "platform/TextCodec.h"

#include <cstdint>

namespace velmorant {

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b0 < 0x80) {
      cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xF4) {
      std::size_t need = b0 < 0xE0 ? 1 : (b0 < 0xF0 ? 2 : 3);
      // Keeps the payload bits of the lead byte: for E2 82 AC need is 2, the mask is 0x0F, and
      // value goes from 2 to 0x82 to 0x20AC.
      char32_t value = b0 & (0x3F >> need);
      bool ok = true;
      for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= n) { ok = false; break; }
        const auto b = static_cast<unsigned char>(in[i + k]);
        if ((b & 0xC0) != 0x80) { ok = false; break; }
        value = (value << 6) | (b & 0x3F);
      }
      if (ok) {
        // Two-byte forms need no check, as lead bytes C0 and C1 were turned away above.
        const bool overlong = (need == 2 && value < 0x800) || (need == 3 && value < 0x10000);
        const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
        if (!overlong && !surrogate && value <= 0x10FFFF) {
          cp = value;
          len = need + 1;
        }
      }
    }
    // After an error len is still 1, so a cut-off E2 82 at the end gives two U+FFFD.
    i += len;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      // Skips the low half just used; after a lone surrogate the next unit is still read by
      // itself.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace velmorant
