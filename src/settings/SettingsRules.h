#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmorant {

// The defaults and checks of config.ini: the values it gives when it lacks a key.
inline constexpr std::u16string_view kDefaultServer = u"localhost:8080";
inline constexpr std::u16string_view kDefaultUrlAddUser = u"/isapi/interfacev4.dll?adduser";
inline constexpr std::u16string_view kDefaultUrlUpload = u"/isapi/interfacev4.dll?uploadwu";
inline constexpr std::u16string_view kDefaultUrlDownload = u"/isapi/interfacev4.dll?downloadwu";
inline constexpr std::int32_t kDefaultCacheHigh = 5;
inline constexpr std::int32_t kDefaultCacheLow = 3;
inline constexpr std::int32_t kCacheMarkMin = 0;
inline constexpr std::int32_t kCacheMarkMax = 100;
inline constexpr std::int32_t kDefaultRetry = 3;
inline constexpr std::u16string_view kDefaultLanguage = u"__";
inline constexpr std::u16string_view kDefaultName = u"noname";
inline constexpr std::u16string_view kDefaultEmail = u"noemail";
// Stored form of the password of an unregistered client; it decodes to "g".
inline constexpr std::u16string_view kDefaultStoredPassword = u"kkqB";
// The stored form is made from at most this many units of the password.
inline constexpr std::size_t kMaxStoredPasswordUnits = 255;

// [Network], in seconds; a value outside 1..86400 reads as the default, and a longest
// back-off below the first reads as the first.
inline constexpr std::int32_t kDefaultRequestTimeLimit = 180;
inline constexpr std::int32_t kDefaultBackoffFirst = 60;
inline constexpr std::int32_t kDefaultBackoffLongest = 3600;
inline constexpr std::int32_t kDefaultEmptyPassPause = 60;
inline constexpr std::int32_t kNetworkSecondsMax = 86400;

// The process's processors (its CPU affinity) cut to 32 bits.
std::uint32_t SystemProcessorMask();
// The default mask of processor slot `slot`: the slot-th processor of the system's mask,
// counted from the lowest, so that the slots serve the first processors the process may
// run on; the whole system's mask when it holds too few.
std::uint32_t DefaultSlotMask(int slot, std::uint32_t systemMask);
// A mask that shares no processor with the system's mask becomes the system's mask.
std::uint32_t CheckedAffinity(std::uint32_t mask, std::uint32_t systemMask);
// A signed 64-bit decimal, the whole text; false (credit untouched) otherwise.
bool ParseCredit(std::u16string_view text, std::int64_t& credit);

}  // namespace velmorant
