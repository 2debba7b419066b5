#pragma once

#include <cstdint>
#include <string>

namespace velmorant {

// Result of AddWU when every one of the 2000 slots holds a valid record.
constexpr int ADDWU_NO_ROOM = 3;
// Result of AddWU for a work unit the cache file could not hold faithfully: an empty ID,
// one longer than 1023 bytes or holding white space, or an ExpireDate that is not two
// words joined by one blank within 511 bytes. Nothing is changed.
constexpr int ADDWU_UNSTORABLE = 4;

// Each operation takes CacheMutex for its whole run; none writes the file.
int AddWU(const char* ID, std::int64_t Param, std::int64_t From, std::int64_t Current,
          std::int64_t To, std::int64_t High, std::int64_t Mid, std::int64_t Low, std::int64_t Opn,
          std::int64_t CpuTime, const char* ExpireDate);

int SaveWU(const char* ID, std::int64_t Param, std::int64_t From, std::int64_t Current,
           std::int64_t To, std::int64_t High, std::int64_t Mid, std::int64_t Low, std::int64_t Opn,
           std::int64_t CpuTime, std::int32_t State);

struct FinishedWorkUnit {
  char ID[1024];
  std::int64_t Param, From, Current, To, High, Mid, Low, Opn, CpuTime;
};
// 0 found (out filled), 1 none (out untouched).
int GetFinishedWUfromlocal(FinishedWorkUnit& out);

// Fills the processor's ProcessorRuntime (values, dates, ID) and sets it Processing.
// 0 assigned, 1 none available (runtime untouched); also 1 while cache.txt cannot be
// saved, since a unit begun then could lose all its work.
int AssignWU(int processor);

// Called by AssignWU only, under CacheMutex.
bool IsWUInUse(const char* ID, int processor);

int CountUnfinishedWU();
// The Unfinished records that a processor may take: one set aside (Priority below 0) or
// one that no slave can compute is left out, so that such records cannot keep the
// cache "full" and stop the downloads.
int CountTakeableWU();

// Whether a slave can compute a unit with these positions: 0 <= From <= Current <= To.
bool IsComputableUnit(std::int64_t From, std::int64_t Current, std::int64_t To);

// Priority of a unit set aside: it stays in the cache and its file, but no processor
// takes it again (AssignWU takes only Priority 0 and above).
constexpr std::int32_t kSetAsidePriority = -1;
// 0 set aside, 1 no verified record with this ID.
int SetAsideWU(const char* ID);

// Removes every Unfinished record that no slave can compute (IsComputableUnit fails) and
// writes the IDs of the removed ones to `removed` (which is cleared first, and may be
// null). Returns how many were removed.
int DropUncomputableWU(std::string* removed);

}  // namespace velmorant
