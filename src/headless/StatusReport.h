#pragma once

#include <cstdint>
#include <string>

namespace velmorant {

// The text of --status: one line per processor slot, then the account's line.

// Time left on a unit estimated from the rate so far: the CPU time used, scaled by
// what remains of the range over what is done; -1 while nothing is done yet.
std::int64_t EstimatedCpuTimeLeft(std::int64_t from, std::int64_t current, std::int64_t to,
                                  std::int64_t cpuTime);

// "h:mm:ss" (or "m:ss") of a CPU time in 100 ns units; "-" for a negative one.
std::string FormatDuration(std::int64_t cpuTime);

// What the running client knows now: each slot's state and unit from the client
// record. Safe from any thread: it reads only atomics and self-locking texts.
std::string FormatRunningStatus();

// For a client that does not run: the slots' settings from the client record (after
// LoadSettings) and the units of the cache table (after LoadCache), under CacheMutex.
std::string FormatStoredStatus();

}  // namespace velmorant
