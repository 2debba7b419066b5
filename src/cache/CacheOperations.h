#pragma once

#include <cstdint>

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
// 0 assigned, 1 none available (runtime untouched).
int AssignWU(int processor);

// Called by AssignWU only, under CacheMutex.
bool IsWUInUse(const char* ID, int processor);

int CountUnfinishedWU();

}  // namespace velmorant
