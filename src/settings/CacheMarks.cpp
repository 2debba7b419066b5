/*
 * Counts the processor slots that compute and raises the shared client state's cache marks to suit
 * a processor count the caller passes in.
 */
#include "settings/CacheMarks.h"

#include <algorithm>

#include "settings/SettingsRules.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {
constexpr std::int32_t kHighestMark = 100;  // what the user page's arrows reach
}  // namespace

int EnabledProcessorSlots() {
  ClientState& c = Client();
  const int count = std::clamp(c.DeviceInfo.ProcessorCount, 0, kProcessorSlots);
  int enabled = 0;
  for (int i = 0; i < count; ++i)
    enabled += c.ProcessorSettings[i].Init.load() && c.ProcessorSettings[i].Enable.load();
  return enabled;
}

bool FitCacheMarksToProcessors(int enabledProcessors) {
  if (enabledProcessors <= kDefaultCacheHigh) return false;
  ClientState& c = Client();
  const std::int32_t wanted = std::min(2 * enabledProcessors, kHighestMark);
  // With 8 enabled processors wanted is 16, so marks of 3 and 20 become 16 and 20; with 60 the cap
  // makes wanted 100.
  const std::int32_t low = std::max(c.Cache_Low.load(), wanted);
  const std::int32_t high = std::max(c.Cache_High.load(), wanted);
  const bool changed = low != c.Cache_Low.load() || high != c.Cache_High.load();
  c.Cache_Low = low;
  c.Cache_High = high;
  return changed;
}

}  // namespace velmorant
