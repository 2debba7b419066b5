/*
 * Builds the text of the status command from the shared client record. The running form reads each
 * slot's live values, the stored form reads the slots' settings and then the cached units, and
 * both end with the same account line. Progress of a unit goes through one helper in both, which
 * joins the percentage, the time used and an estimate of the time left.
 */
#include "headless/StatusReport.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/TextCodec.h"
#include "slave/ProgressFormat.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

const char* StateWord(std::int32_t state) {
  switch (state) {
    case Uninitialized:
      return "Uninitialized";
    case Ready:
      return "Ready";
    case Processing:
      return "Processing";
    case Waiting:
      return "Waiting";
    default:
      return "Unknown";
  }
}

// The clamp gives at least one line when the processor count is 0 and keeps every slot index
// inside the fixed arrays when it is larger than they are.
int SlotCount() {
  return std::clamp(Client().DeviceInfo.ProcessorCount, 1, kProcessorSlots);
}

// "<percent>  used <time>  remaining <time>" of one unit's values.
std::string ProgressPart(std::int64_t from, std::int64_t current, std::int64_t to,
                         std::int64_t cpuTime) {
  const std::string percent = Utf16ToUtf8(FormatPercent(FractionDone(from, current, to)));
  return percent + "  used " + FormatDuration(cpuTime) + "  remaining " +
         FormatDuration(EstimatedCpuTimeLeft(from, current, to, cpuTime));
}

std::string AccountLine() {
  const ClientState& c = Client();
  return "User " + Utf16ToUtf8(c.Name.Get()) + ": credit " + std::to_string(c.Credit.load()) +
         ", downloaded " + std::to_string(c.DownloadNumber.load()) + ", uploaded " +
         std::to_string(c.UploadNumber.load()) + ", in cache " +
         std::to_string(c.CacheNumber.load()) + "\n";
}

std::string SlotSettings(int slot) {
  const ProcessorSettings& s = Client().ProcessorSettings[slot];
  if (!s.Init.load()) return "not used";
  return s.Enable.load() ? "enabled" : "disabled";
}

}  // namespace

std::int64_t EstimatedCpuTimeLeft(std::int64_t from, std::int64_t current, std::int64_t to,
                                  std::int64_t cpuTime) {
  // With a quarter done after 600 units of time, the result is 600 * 0.75 / 0.25 = 1800.
  const double fraction = FractionDone(from, current, to);
  // Tested before the time used, so a complete range gives 0 even if no CPU time was counted. The
  // next test keeps the division away from a zero fraction.
  if (fraction >= 1.0) return 0;
  if (fraction <= 0.0 || cpuTime <= 0) return -1;
  return static_cast<std::int64_t>(static_cast<double>(cpuTime) * (1.0 - fraction) / fraction);
}

std::string FormatDuration(std::int64_t cpuTime) {
  // Catches the -1 that EstimatedCpuTimeLeft returns when there is no rate to go by.
  if (cpuTime < 0) return "-";
  return Utf16ToUtf8(FormatCpuTime(cpuTime));
}

std::string FormatRunningStatus() {
  ClientState& c = Client();
  std::string text;
  for (int slot = 0; slot < SlotCount(); ++slot) {
    const ProcessorRuntime& r = c.ProcessorRuntime[slot];
    // Loaded once, so the word printed and the decision below to show a unit rest on the same
    // state.
    const std::int32_t state = r.State.load();
    std::string line =
        "P" + std::to_string(slot) + "  " + StateWord(state) + "  " + SlotSettings(slot);
    const std::string id = r.ID.Get();
    // The unit's numbers are separate atomics loaded one after another, so while the slot computes
    // they may stem from slightly different moments.
    if (state == Processing && !id.empty()) {
      line += "  unit " + id + "  " +
              ProgressPart(r.From.load(), r.Current.load(), r.To.load(), r.CpuTime.load());
    }
    text += line + "\n";
  }
  return text + AccountLine();
}

std::string FormatStoredStatus() {
  ClientState& c = Client();
  std::string text;
  for (int slot = 0; slot < SlotCount(); ++slot)
    text += "P" + std::to_string(slot) + "  Stopped  " + SlotSettings(slot) + "\n";
  {
    // Held while the slots are read and released before the account line is built, which does not
    // touch the cache table.
    std::lock_guard lock(c.CacheMutex);
    const WorkUnitCache& cache = c.WorkUnitCache;
    // The stored count is capped at the table's size, so a larger one cannot lead past the last
    // slot; units in neither of the two states below get no line.
    for (int i = 0; i < std::min<int>(cache.count, kCacheSlots); ++i) {
      const WorkUnit& u = cache.slots[i];
      if (u.State == WU_FINISHED) {
        text += std::string("Unit ") + u.ID + "  finished, to upload  used " +
                FormatDuration(u.CpuTime) + "\n";
      } else if (u.State == WU_UNFINISHED) {
        text += std::string("Unit ") + u.ID + "  unfinished  " +
                ProgressPart(u.From, u.Current, u.To, u.CpuTime) + "  expires " + u.ExpireDate +
                "\n";
      }
    }
  }
  return text + AccountLine();
}

}  // namespace velmorant
