#include "cache/CacheOperations.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "cache/CacheFile.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

constexpr std::int32_t kDownloadPriority = 128;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The loader reads the ID as one word: it must be non-empty, fit its field and hold no
// white space, or the record would be lost (or misread) at the next start.
bool StorableId(const char* id, std::size_t& length) {
  length = ::strnlen(id, sizeof(WorkUnit::ID));
  if (length == 0 || length >= sizeof(WorkUnit::ID)) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (IsSpace(id[i])) return false;
  }
  return true;
}

// The loader reads a date as exactly two words joined by one blank.
bool StorableDate(const char* date, std::size_t& length) {
  length = ::strnlen(date, sizeof(WorkUnit::ExpireDate));
  if (length >= sizeof(WorkUnit::ExpireDate)) return false;
  int blanks = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (date[i] == ' ') {
      ++blanks;
    } else if (IsSpace(date[i])) {
      return false;
    }
  }
  return blanks == 1 && date[0] != ' ' && length >= 3 && date[length - 1] != ' ';
}

bool SameId(const WorkUnit& record, const char* id) {
  return std::strncmp(record.ID, id, sizeof record.ID) == 0;
}

bool IsLive(const WorkUnit& record) {
  return (record.State == WU_UNFINISHED || record.State == WU_FINISHED) && VerifyRecord(record);
}

void Reseal(WorkUnit& r) {
  r.RecordChecksum = ComputeRecordChecksum(r.ID, r.From, r.Current, r.To, r.High, r.Mid, r.Low,
                                           r.Opn, r.CpuTime, r.State);
}

std::u16string Widen(const char* field, std::size_t size) {
  return Utf8ToUtf16(std::string_view(field, ::strnlen(field, size)));
}

// The nine numbers that AddWU and SaveWU take in, into the record.
void SetNumbers(WorkUnit& r, std::int64_t Param, std::int64_t From, std::int64_t Current,
                std::int64_t To, std::int64_t High, std::int64_t Mid, std::int64_t Low,
                std::int64_t Opn, std::int64_t CpuTime) {
  r.Param = Param;
  r.From = From;
  r.Current = Current;
  r.To = To;
  r.High = High;
  r.Mid = Mid;
  r.Low = Low;
  r.Opn = Opn;
  r.CpuTime = CpuTime;
}

}  // namespace

int AddWU(const char* ID, std::int64_t Param, std::int64_t From, std::int64_t Current,
          std::int64_t To, std::int64_t High, std::int64_t Mid, std::int64_t Low, std::int64_t Opn,
          std::int64_t CpuTime, const char* ExpireDate) {
  std::size_t idLength = 0;
  std::size_t expireLength = 0;
  if (ID == nullptr || ExpireDate == nullptr || !StorableId(ID, idLength) ||
      !StorableDate(ExpireDate, expireLength)) {
    return ADDWU_UNSTORABLE;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char downloadDate[64];
  std::snprintf(downloadDate, sizeof downloadDate, "%d-%d-%d %d:%d:%d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

  ClientState& client = Client();
  std::lock_guard lock(client.CacheMutex);
  WorkUnitCache& cache = client.WorkUnitCache;
  int chosen = -1;
  // The duplicate test covers the records up to and including the slot that is reused.
  for (int i = 0; i < cache.count; ++i) {
    const WorkUnit& record = cache.slots[i];
    if (SameId(record, ID)) return 2;
    if (!IsLive(record)) {
      chosen = i;
      break;
    }
  }
  if (chosen < 0) {
    if (cache.count >= kCacheSlots) return ADDWU_NO_ROOM;
    chosen = cache.count++;
  }
  WorkUnit& r = cache.slots[chosen];
  std::memcpy(r.DownloadDate, downloadDate, std::strlen(downloadDate) + 1);
  std::memcpy(r.ExpireDate, ExpireDate, expireLength);
  r.ExpireDate[expireLength] = '\0';
  std::memcpy(r.ID, ID, idLength);
  r.ID[idLength] = '\0';
  SetNumbers(r, Param, From, Current, To, High, Mid, Low, Opn, CpuTime);
  r.Priority = kDownloadPriority;
  r.State = WU_UNFINISHED;
  Reseal(r);
  return 0;
}

int SaveWU(const char* ID, std::int64_t Param, std::int64_t From, std::int64_t Current,
           std::int64_t To, std::int64_t High, std::int64_t Mid, std::int64_t Low, std::int64_t Opn,
           std::int64_t CpuTime, std::int32_t State) {
  if (ID == nullptr) return 1;
  ClientState& client = Client();
  std::lock_guard lock(client.CacheMutex);
  WorkUnitCache& cache = client.WorkUnitCache;
  int found = -1;
  for (int i = 0; i < cache.count; ++i) {
    if (SameId(cache.slots[i], ID) && VerifyRecord(cache.slots[i])) {
      found = i;
      break;
    }
  }
  if (found < 0) return 1;
  if (State == WU_UNFINISHED || State == WU_FINISHED) {
    WorkUnit& r = cache.slots[found];
    SetNumbers(r, Param, From, Current, To, High, Mid, Low, Opn, CpuTime);
    r.State = State;
    Reseal(r);
    return 0;
  }
  // Removal keeps the later records in their order, without a gap.
  const int later = cache.count - found - 1;
  if (later > 0) {
    std::memmove(&cache.slots[found], &cache.slots[found + 1],
                 static_cast<std::size_t>(later) * sizeof(WorkUnit));
  }
  --cache.count;
  cache.slots[cache.count].State = WU_EMPTY;
  cache.slots[cache.count].ID[0] = '\0';
  return 0;
}

int GetFinishedWUfromlocal(FinishedWorkUnit& out) {
  ClientState& client = Client();
  std::lock_guard lock(client.CacheMutex);
  const WorkUnitCache& cache = client.WorkUnitCache;
  for (int i = 0; i < cache.count; ++i) {
    const WorkUnit& r = cache.slots[i];
    if (r.State != WU_FINISHED || !VerifyRecord(r)) continue;
    std::memcpy(out.ID, r.ID, sizeof out.ID);  // VerifyRecord found its terminator
    out.Param = r.Param;
    out.From = r.From;
    out.Current = r.Current;
    out.To = r.To;
    out.High = r.High;
    out.Mid = r.Mid;
    out.Low = r.Low;
    out.Opn = r.Opn;
    out.CpuTime = r.CpuTime;
    return 0;
  }
  return 1;
}

namespace {

// A record may be assigned when it is Unfinished, verifies, has a Priority of at least 0
// and no other processor computes it. The pick is the first such record of the highest
// Priority (a scan that keeps each strictly better one gives exactly that).
bool IsAssignable(const WorkUnit& r, int processor) {
  return r.State == WU_UNFINISHED && r.Priority >= 0 && VerifyRecord(r) &&
         IsComputableUnit(r.From, r.Current, r.To) && !IsWUInUse(r.ID, processor);
}

int PickForProcessor(const WorkUnitCache& cache, int processor) {
  // Records of the top Priority come first, so on a full table only a few are verified.
  std::int32_t top = -1;
  for (int i = 0; i < cache.count; ++i) {
    const WorkUnit& r = cache.slots[i];
    if (r.State == WU_UNFINISHED && r.Priority > top) top = r.Priority;
  }
  if (top < 0) return -1;
  for (int i = 0; i < cache.count; ++i) {
    const WorkUnit& r = cache.slots[i];
    if (r.Priority == top && IsAssignable(r, processor)) return i;
  }
  // Every record of the top Priority is taken or fails its check: the full scan.
  std::int32_t best = -1;
  int chosen = -1;
  for (int i = 0; i < cache.count; ++i) {
    const WorkUnit& r = cache.slots[i];
    if (r.Priority > best && r.Priority < top && IsAssignable(r, processor)) {
      best = r.Priority;
      chosen = i;
    }
  }
  return chosen;
}

}  // namespace

int AssignWU(int processor) {
  if (processor < 0 || processor >= kProcessorSlots) return 1;
  // Computing goes on only as far as it can be saved: while cache.txt cannot be written,
  // no unit is begun (a quick probe finds out when it can again).
  if (!CacheCanBeSaved() && !ProbeCacheSavable()) return 1;
  ClientState& client = Client();
  std::lock_guard lock(client.CacheMutex);
  const WorkUnitCache& cache = client.WorkUnitCache;
  const int chosen = PickForProcessor(cache, processor);
  if (chosen < 0) return 1;
  const WorkUnit& r = cache.slots[chosen];
  ProcessorRuntime& runtime = client.ProcessorRuntime[processor];
  runtime.Param = r.Param;
  runtime.From = r.From;
  runtime.Current = r.Current;
  runtime.To = r.To;
  runtime.Opn = r.Opn;
  runtime.CpuTime = r.CpuTime;
  runtime.High = r.High;
  runtime.Mid = r.Mid;
  runtime.Low = r.Low;
  runtime.DownloadDate.Set(Widen(r.DownloadDate, sizeof r.DownloadDate));
  runtime.ExpireDate.Set(Widen(r.ExpireDate, sizeof r.ExpireDate));
  // The ID is in place before the state says Processing, both under this hold of the lock,
  // so no other processor can be given the same record.
  runtime.ID.Set(r.ID);
  runtime.State = Processing;
  return 0;
}

bool IsWUInUse(const char* ID, int processor) {
  ClientState& client = Client();
  int processors = client.DeviceInfo.ProcessorCount;
  if (processors > kProcessorSlots) processors = kProcessorSlots;
  const std::string_view id(ID, ::strnlen(ID, sizeof(WorkUnit::ID)));
  for (int i = 0; i < processors; ++i) {
    if (i == processor) continue;
    const ProcessorRuntime& runtime = client.ProcessorRuntime[i];
    if (runtime.State.load() == Processing && runtime.ID.Equals(id)) return true;
  }
  return false;
}

int CountUnfinishedWU() {
  ClientState& client = Client();
  std::lock_guard lock(client.CacheMutex);
  const WorkUnitCache& cache = client.WorkUnitCache;
  int unfinished = 0;
  for (int i = 0; i < cache.count; ++i) {
    const WorkUnit& r = cache.slots[i];
    if (r.State == WU_UNFINISHED && VerifyRecord(r)) ++unfinished;
  }
  return unfinished;
}

int CountTakeableWU() {
  ClientState& client = Client();
  std::lock_guard lock(client.CacheMutex);
  const WorkUnitCache& cache = client.WorkUnitCache;
  int takeable = 0;
  for (int i = 0; i < cache.count; ++i) {
    const WorkUnit& r = cache.slots[i];
    if (r.State == WU_UNFINISHED && r.Priority >= 0 && IsComputableUnit(r.From, r.Current, r.To) &&
        VerifyRecord(r))
      ++takeable;
  }
  return takeable;
}

bool IsComputableUnit(std::int64_t From, std::int64_t Current, std::int64_t To) {
  return 0 <= From && From <= Current && Current <= To;
}

int SetAsideWU(const char* ID) {
  if (ID == nullptr) return 1;
  ClientState& client = Client();
  std::lock_guard lock(client.CacheMutex);
  WorkUnitCache& cache = client.WorkUnitCache;
  for (int i = 0; i < cache.count; ++i) {
    WorkUnit& r = cache.slots[i];
    if (SameId(r, ID) && VerifyRecord(r)) {
      r.Priority = kSetAsidePriority;  // not an input of the checksum
      return 0;
    }
  }
  return 1;
}

int DropUncomputableWU(std::string* removed) {
  if (removed != nullptr) removed->clear();
  ClientState& client = Client();
  std::lock_guard lock(client.CacheMutex);
  WorkUnitCache& cache = client.WorkUnitCache;
  int kept = 0;
  int dropped = 0;
  for (int i = 0; i < cache.count; ++i) {
    const WorkUnit& r = cache.slots[i];
    if (r.State == WU_UNFINISHED && VerifyRecord(r) && !IsComputableUnit(r.From, r.Current, r.To)) {
      if (removed != nullptr) {
        if (!removed->empty()) removed->push_back(' ');
        removed->append(r.ID, ::strnlen(r.ID, sizeof r.ID));
      }
      ++dropped;
      continue;
    }
    // Removal keeps the later records in their order, without a gap.
    if (kept != i) std::memcpy(&cache.slots[kept], &r, sizeof r);
    ++kept;
  }
  for (int i = kept; i < cache.count; ++i) {
    cache.slots[i].State = WU_EMPTY;
    cache.slots[i].ID[0] = '\0';
  }
  cache.count = kept;
  return dropped;
}

}  // namespace velmorant
