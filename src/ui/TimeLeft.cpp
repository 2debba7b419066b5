/*
 * Estimates remaining time by scaling the time spent by the ratio of range left to range done, and
 * formats seconds for display.
 */
#include "ui/TimeLeft.h"

#include <cstdio>

namespace velmorant {

std::optional<std::int64_t> SecondsLeft(std::int64_t from, std::int64_t current, std::int64_t to,
                                        std::int64_t cpuTime) {
  // Refusing current <= from also keeps the division below from dividing by zero.
  if (cpuTime <= 0 || current <= from || to < current) return std::nullopt;
  // In long double: the ranges reach 2^63 and their product with the time would not fit.
  const long double done = static_cast<long double>(current) - static_cast<long double>(from);
  const long double rest = static_cast<long double>(to) - static_cast<long double>(current);
  // With from 0, current 25, to 100 and 50,000,000 ticks spent, this gives 150,000,000 ticks, or
  // 15 seconds.
  const long double ticks = static_cast<long double>(cpuTime) * rest / done;
  constexpr long double kTicksPerSecond = 10000000.0L;
  const long double seconds = ticks / kTicksPerSecond;
  constexpr long double kLongest = 100LL * 365 * 24 * 3600;  // beyond that, no estimate
  // Tested before the cast, since converting a value too large for int64 is undefined.
  if (seconds > kLongest) return std::nullopt;
  auto whole = static_cast<std::int64_t>(seconds);
  if (static_cast<long double>(whole) < seconds) ++whole;
  return whole;
}

std::u16string FormatTimeLeft(std::int64_t seconds) {
  // 90061 seconds split into 1 day, 1 hour, 1 minute and 1 second: "1d 1:01:01".
  const std::int64_t days = seconds / 86400;
  const int h = static_cast<int>(seconds / 3600 % 24);
  const int m = static_cast<int>(seconds / 60 % 60);
  const int s = static_cast<int>(seconds % 60);
  char text[64];
  if (days > 0) {
    std::snprintf(text, sizeof text, "%lldd %d:%02d:%02d", static_cast<long long>(days), h, m, s);
  } else if (h > 0) {
    std::snprintf(text, sizeof text, "%d:%02d:%02d", h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", m, s);
  }
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace velmorant
