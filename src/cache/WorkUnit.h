#pragma once

#include <cstdint>

namespace velmorant {

// State of a cached work-unit record. Any other value handed to SaveWU removes the record.
enum WorkUnitState : std::int32_t {
  WU_EMPTY = 0,
  WU_UNFINISHED = 1,
  WU_FINISHED = 2,
};

// One cached work unit, in the field order of the cache record.
struct WorkUnit {
  char ID[1024];  // NUL-terminated, at most 1023 bytes, no white space
  std::int64_t Param;
  std::int64_t From;
  std::int64_t Current;
  std::int64_t To;
  std::int64_t High;
  std::int64_t Mid;
  std::int64_t Low;
  std::int64_t RecordChecksum;
  std::int64_t Opn;
  std::int64_t CpuTime;  // 100 ns units
  char DownloadDate[512];
  char ExpireDate[512];
  std::int32_t Priority;
  std::int32_t State;
};

constexpr int kCacheSlots = 2000;

// The whole table is one fixed block; records in use are slots 0..count-1 without gaps.
// Touched only under ClientState::CacheMutex.
struct WorkUnitCache {
  WorkUnit slots[kCacheSlots];
  std::int32_t count;
};

}  // namespace velmorant
