// Feeds arbitrary messages to the check as the receiving thread applies them: each
// accepted checkpoint or final message goes into the processor's runtime record and the
// cache with SaveWU. Whatever the slave sends, the cached record keeps a position within
// its unit, counters that are not negative and never go back within a launch, and is
// finished only at its end, after which nothing changes it.
//
// Input: 72 bytes of the unit's values, then records of one step byte and a 168-byte
// message; a step byte of 0xFF begins the unit again from what the cache holds (a new
// launch), anything else sends the message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "slave/SlaveMessageCheck.h"
#include "state/ClientState.h"

using namespace velmorant;

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "slave message check failed: %s\n", what);
    std::abort();
  }
}

constexpr char kId[] = "fuzz-unit";

bool Cached(WorkUnit& out) {
  std::lock_guard lock(Client().CacheMutex);
  const WorkUnitCache& cache = Client().WorkUnitCache;
  for (int i = 0; i < cache.count; ++i) {
    if (std::strcmp(cache.slots[i].ID, kId) == 0 && VerifyRecord(cache.slots[i])) {
      out = cache.slots[i];
      return true;
    }
  }
  return false;
}

void Begin(SlaveMessageCheck& check, ProcessorRuntime& rt, const WorkUnit& r) {
  rt.SetValues(
      WorkUnitValues{r.Param, r.From, r.Current, r.To, r.Opn, r.CpuTime, r.High, r.Mid, r.Low});
  check.Begin(kId, rt.Values());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WorkUnitValues unit{};
  if (size < sizeof unit) return 0;
  std::memcpy(&unit, data, sizeof unit);
  data += sizeof unit;
  size -= sizeof unit;

  {
    std::lock_guard lock(Client().CacheMutex);
    Client().WorkUnitCache.count = 0;
  }
  // The unit as the download thread stores it: a fresh one from From, which must be a
  // unit that a slave can compute.
  if (!IsComputableUnit(unit.From, unit.Current, unit.To)) return 0;
  Require(AddWU(kId, unit.Param, unit.From, unit.Current, unit.To, unit.High, unit.Mid, unit.Low,
                unit.Opn < 0 ? 0 : unit.Opn, unit.CpuTime < 0 ? 0 : unit.CpuTime,
                "2030-01-01 00:00:00") == 0,
          "the unit is stored");

  SlaveMessageCheck check;
  ProcessorRuntime& rt = Client().ProcessorRuntime[0];
  WorkUnit before{};
  Require(Cached(before), "the unit is cached");
  Begin(check, rt, before);

  while (size >= 1 + sizeof(SlaveMessage)) {
    const std::uint8_t step = data[0];
    SlaveMessage message;
    std::memcpy(&message, data + 1, sizeof message);
    data += 1 + sizeof message;
    size -= 1 + sizeof message;
    if (step == 0xFF) {
      // Only unfinished units are given to a slave again.
      Require(Cached(before), "the unit stays cached");
      if (before.State == WU_UNFINISHED) Begin(check, rt, before);
      continue;
    }
    // Mostly messages with the codes that carry values.
    if (step < 0xC0) message.code = MSG_REFRESH + step % 4;
    if (check.Check(message) != MessageVerdict::Apply) continue;

    const ProgressBlock* block = message.code == MSG_REFRESH  ? &message.progress
                                 : message.code == MSG_SAVE   ? &message.checkpoint
                                 : message.code == MSG_FINISH ? &message.final
                                                              : nullptr;
    if (block == nullptr) continue;
    rt.SetProgress(*block);
    if (message.code == MSG_REFRESH) continue;
    const WorkUnitValues v = rt.Values();
    const std::int32_t state = message.code == MSG_FINISH ? WU_FINISHED : WU_UNFINISHED;
    const int saved = SaveWU(kId, v.Param, v.From, v.Current, v.To, v.High, v.Mid, v.Low, v.Opn,
                             v.CpuTime, state);
    Require(saved == 0, "an accepted message finds its record");
    Require(before.State == WU_UNFINISHED, "a finished unit is never changed again");

    WorkUnit after{};
    Require(Cached(after), "the unit stays cached");
    Require(after.From <= after.Current && after.Current <= after.To, "position within the unit");
    Require(after.Opn >= 0 && after.CpuTime >= 0, "counters not negative");
    Require(after.Opn >= before.Opn && after.CpuTime >= before.CpuTime, "counters never go back");
    Require(after.State != WU_FINISHED || after.Current == after.To, "finished only at the end");
    before = after;
  }
  return 0;
}
