/*
 * Builds the parts of a log line: the level's word and colour, the channel's tag, the time stamps
 * and the cut to a byte limit. ChannelTag reads the current language through Client(); the other
 * functions depend on no client state.
 */
#include "log/LogLayout.h"

#include "state/ClientState.h"

namespace velmorant {

namespace {

constexpr std::size_t kStampBuffer = 128;

std::string FormatStamp(const char* format, const std::tm* broken) {
  if (broken == nullptr) return {};
  char buffer[kStampBuffer];
  std::size_t n = std::strftime(buffer, sizeof buffer, format, broken);
  return std::string(buffer, n);  // n == 0 when it does not fit: an empty stamp
}

}  // namespace

// The colours keep red in the lowest byte and blue in the third, so 0x00FF00FF is red plus blue.
LevelStyle StyleOfLevel(int level) {
  switch (level) {
    case 0:
      return {u"info", 0x00000000};  // black
    case 1:
      return {u"warn", 0x00FF00FF};  // magenta
    case 2:
      return {u"erro", 0x000000FF};  // red
    default:
      return {u"unknown", 0x00808080};  // grey
  }
}

std::u16string ChannelTag(int channel) {
  // One digit is enough for slots 0 to 7: 0x103 gives "[P3]".
  if (channel >= 0x100 && channel <= 0x107) {
    return u"[P" + std::u16string(1, static_cast<char16_t>(u'0' + (channel - 0x100))) + u"]";
  }
  std::u16string_view key;
  switch (channel) {
    case 0x000:
      key = u"global";
      break;
    case 0x200:
      key = u"local";
      break;
    case 0x300:
      key = u"uploadlog";
      break;
    case 0x400:
      key = u"downloadlog";
      break;
    case 0x500:
      key = u"adduser";
      break;
    default:
      key = u"unknown";
      break;
  }
  return Client().Languages.Lookup(key);
}

std::string UtcStamp(std::time_t when) {
  // A local buffer with gmtime_r, since gmtime shares one between threads.
  std::tm broken{};
  return FormatStamp("[UTC %Y.%m.%d %H:%M:%S]", ::gmtime_r(&when, &broken));
}

std::string LocalStamp(std::time_t when) {
  std::tm broken{};
  return FormatStamp("[%Y.%m.%d %H:%M:%S]", ::localtime_r(&when, &broken));
}

std::string_view CutUtf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // With "aé" (bytes 61 C3 A9) and limit 2, text[2] is a continuation byte, so end drops to 1 and
  // "a" remains.
  std::size_t end = limit;
  // Step back over continuation bytes to the start of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace velmorant
