#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cache/WorkUnit.h"

namespace velmorant {

// Integrity value of a record over ID, From, Current, To, High, Mid, Low, Opn,
// CpuTime and State (in that order); 0 for an empty ID.
std::int64_t ComputeRecordChecksum(const char* ID, std::int64_t From, std::int64_t Current,
                                   std::int64_t To, std::int64_t High, std::int64_t Mid,
                                   std::int64_t Low, std::int64_t Opn, std::int64_t CpuTime,
                                   std::int32_t State);
bool VerifyRecord(const WorkUnit& record);

// cache.txt at ClientState::CachePath. LoadCache: 0 loaded, 1 no file, 2 stopped at
// 2000 records. SaveCache: 0 written, 1 not written (the previous file stays whole).
//
// Records that LoadCache leaves out (unreadable, or failing their check) are counted, and
// the file that held them is kept as KeptCachePath() until a save succeeds after a load
// that lost nothing, so that nothing vanishes without a trace.
int LoadCache();
int SaveCache();

// Whether cache.txt can be saved, as the last save or probe found (true until one
// fails). While it cannot, no unit is downloaded or taken by a processor.
bool CacheCanBeSaved();
// Tries whether cache.txt could be replaced now, without touching it: a temporary file
// with a few bytes in its directory, removed again. Records the answer as a save does.
bool ProbeCacheSavable();
// Takes the change of CacheCanBeSaved since the last call: +1 it became false, -1 it
// became true again, 0 no change. For the one report of each change (CacheSaveHealth.h).
int TakeCacheSaveChange();

// The place of the file kept after a load that left records out: cache.txt.dropped.
std::string KeptCachePath();
// How many record attempts the last load left out and not yet reported; the count is
// handed out once (0 afterwards), for the one warning that reports it.
int TakeRecordsDroppedAtLoad();

// The text form of the table, as LoadCache reads and SaveCache writes it; each takes
// CacheMutex. LoadCacheText: 0 loaded, 2 stopped at 2000 records. FormatCacheText
// replaces `out` with one line per valid Unfinished or Finished record, in table order.
int LoadCacheText(const char* data, std::size_t size);
void FormatCacheText(std::string& out);

}  // namespace velmorant
