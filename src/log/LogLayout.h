#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace velmorant {

// What a level looks like in the log: the language key of its word and its colour
// (0x00BBGGRR). Level 3 (trace) never reaches the layout.
struct LevelStyle {
  std::u16string_view wordKey;
  std::uint32_t colour;
};
LevelStyle StyleOfLevel(int level);

// The tag of a channel: "[P0]".."[P7]" for the processor slots, otherwise the text of
// a language key, looked up in the current language at the moment of writing.
std::u16string ChannelTag(int channel);

// "[UTC %Y.%m.%d %H:%M:%S]" for the file and "[%Y.%m.%d %H:%M:%S]" in local time for
// the ring; empty when the conversion fails.
std::string UtcStamp(std::time_t when);
std::string LocalStamp(std::time_t when);

// Longest prefix of at most `limit` bytes that ends on a character boundary, so a cut
// never leaves half a UTF-8 sequence in the file.
std::string_view CutUtf8(std::string_view text, std::size_t limit);

// Each converted part of a file line holds at most this many bytes.
constexpr std::size_t kMaxLogPartBytes = 20479;

}  // namespace velmorant
