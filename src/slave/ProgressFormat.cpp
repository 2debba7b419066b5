/*
 * Turns a work unit's raw numbers into the text and bar position shown on the processor page.
 * FractionDone yields a plain ratio that FormatPercent and ProgressPosition take as input; only
 * the latter limits its range. The functions keep no state, so they can be called in any order.
 */
#include "slave/ProgressFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/TextCodec.h"

namespace velmorant {

std::u16string FormatCpuTime(std::int64_t cpuTime) {
  const double s = static_cast<double>(cpuTime) * 1e-7;
  std::int64_t m = static_cast<std::int64_t>(s * 0.016666666666666666);
  double sec = s - 60.0 * static_cast<double>(m);
  char secText[32];
  std::snprintf(secText, sizeof secText, "%02.lf", sec);
  if (std::strcmp(secText, "60") == 0) {
    // Printing rounds the seconds while the minutes were truncated: carry.
    ++m;
    std::snprintf(secText, sizeof secText, "00");
  }
  // Hours are split off only after the carry, so 3599.6 s goes from 59 minutes and "60" to 60
  // minutes and "00", giving "1:00:00".
  const std::int64_t h = m / 60;
  const std::int64_t mm = m % 60;
  char text[96];
  if (h == 0)
    std::snprintf(text, sizeof text, "%d:%s", static_cast<int>(mm), secText);
  else
    std::snprintf(text, sizeof text, "%lld:%02d:%s", static_cast<long long>(h),
                  static_cast<int>(mm), secText);
  return U16(text);
}

double FractionDone(std::int64_t from, std::int64_t current, std::int64_t to) {
  // Must precede the unsigned subtraction, which would wrap to a huge distance here.
  if (current < from) return 1.0;
  // Unsigned differences hold every distance between two 64-bit values exactly, where
  // signed ones would overflow for ranges wider than 2^63.
  const auto done =
      static_cast<double>(static_cast<std::uint64_t>(current) - static_cast<std::uint64_t>(from));
  // A reversed range stays negative: from 10, current 15, to 5 gives 5 / -5 = -1, which
  // ProgressPosition turns into 0.
  const double range =
      to >= from
          ? static_cast<double>(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from))
          : -static_cast<double>(static_cast<std::uint64_t>(from) - static_cast<std::uint64_t>(to));
  if (range == 0.0) return 1.0;
  return done / range;
}

std::u16string FormatPercent(double fraction) {
  char text[64];
  std::snprintf(text, sizeof text, "%0.2lf%%", fraction * 100.0);
  return U16(text);
}

int ProgressPosition(double fraction) {
  const double position = fraction * 10000.0;
  if (!(position >= 0.0)) return 0;  // also NaN
  // Both limits are tested before the cast, because converting an out-of-range double to int is
  // undefined.
  if (position >= 10000.0) return 10000;
  return static_cast<int>(position);
}

std::u16string FormatAffinityText(std::uint32_t mask) {
  std::string text;
  for (int n = 0; n < 8; ++n) {
    if (mask & (1U << n)) {
      char part[16];
      std::snprintf(part, sizeof part, " CPU%d", n);
      text += part;
    }
  }
  const auto first = text.find_first_not_of(' ');
  // With none of bits 0 to 7 set, substr would throw on npos.
  if (first == std::string::npos) return {};
  return U16(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace velmorant
