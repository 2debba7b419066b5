#include "device/DeviceIdentification.h"

#include <sched.h>
#include <x86intrin.h>

#include <chrono>
#include <thread>

#include "state/ClientState.h"
#include "device/NetworkAdapters.h"
#include "device/OsVersion.h"
#include "device/ProcessorDecoding.h"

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

void MeasureClock() {
  const auto first = static_cast<std::int64_t>(__rdtsc());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto second = static_cast<std::int64_t>(__rdtsc());
  Client().DeviceInfo.freq = (second - first) / 1000 / 1000;
}

}  // namespace velmorant
