#include "device/DeviceIdentification.h"

#include <sched.h>
#include <time.h>
#include <x86intrin.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "device/NetworkAdapters.h"
#include "device/OsVersion.h"
#include "device/ProcessorDecoding.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

// Processors the process may run on (what nproc prints), not those of the machine.
std::int32_t AffinityProcessorCount() {
  constexpr int kMaxCpus = 8192;
  cpu_set_t* set = CPU_ALLOC(kMaxCpus);
  if (set == nullptr) return 0;
  const std::size_t size = CPU_ALLOC_SIZE(kMaxCpus);
  CPU_ZERO_S(size, set);
  int count = ::sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
  CPU_FREE(set);
  return count & 0xFF;  // the record keeps the low 8 bits
}

}  // namespace

void GatherDeviceInfo() {
  DeviceInfo& info = Client().DeviceInfo;
  const std::int64_t freq = info.freq;  // measured separately, kept as it is
  info = velmorant::DeviceInfo{};
  info.freq = freq;
  info.ProcessorCount = AffinityProcessorCount();
  const std::uint64_t sum = DecodeProcessor(NativeCpuid, info.ProcessorCount, info);
  info.OsVersion = ReadOsVersion();
  info.deviceid = DeviceIdentifier(sum, ListNetworkAdapters());
}

namespace {

struct ClockReading {
  std::int64_t ticks = 0;
  std::int64_t nanoseconds = 0;
};

// A counter reading and a clock reading as close together as this processor
// allows: of a few tries, the one with the fewest ticks between two counter
// reads around the clock read, halfway between them.
ClockReading ReadTogether() {
  ClockReading best;
  std::uint64_t narrowest = ~0ull;
  for (int i = 0; i < 16; ++i) {
    timespec ts{};
    const std::uint64_t before = __rdtsc();
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    const std::uint64_t after = __rdtsc();
    if (after - before < narrowest) {
      narrowest = after - before;
      best.ticks = static_cast<std::int64_t>(before + (after - before) / 2);
      best.nanoseconds = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
  }
  return best;
}

}  // namespace

std::int64_t MeasureClockRate(std::chrono::milliseconds window) {
  const ClockReading first = ReadTogether();
  std::this_thread::sleep_for(window);
  const ClockReading second = ReadTogether();
  const std::int64_t ns = second.nanoseconds - first.nanoseconds;
  if (ns <= 0) return 0;
  // Ticks per microsecond, to the nearest MHz.
  const auto ticks = static_cast<__int128>(second.ticks - first.ticks) * 1000;
  return static_cast<std::int64_t>((ticks + ns / 2) / ns);
}

void MeasureClock(std::chrono::milliseconds window) {
  Client().DeviceInfo.freq.MeasureInBackground([window] { return MeasureClockRate(window); });
}

}  // namespace velmorant
