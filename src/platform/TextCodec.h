#pragma once

#include <string>
#include <string_view>

namespace velmorant {

// The client's 8-bit text is UTF-8. Malformed input bytes become U+FFFD;
// unpaired surrogates become U+FFFD on the way out.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Shorthand for texts written in the source (ASCII and UTF-8 literals).
inline std::u16string U16(std::string_view utf8) { return Utf8ToUtf16(utf8); }

}  // namespace velmorant
