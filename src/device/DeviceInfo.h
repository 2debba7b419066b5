#pragma once

#include <cstdint>
#include <string>

namespace velmorant {

struct OsVersionRecord {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;  // the kernel's patch number
  std::string platform;     // uname sysname
  std::string servicePack;  // uname release text
};

// Facts about the computer, gathered once before start-up; freq is measured at
// start-up step 10. Nothing changes them once worker threads run.
struct DeviceInfo {
  std::int32_t ProcessorCount = 0;
  std::int32_t HasSSE = 0;
  std::int32_t HasSSE2 = 0;
  std::int32_t HasHT = 0;
  std::int32_t Has64Bit = 0;
  std::string cpustr;  // at most 99 bytes
  std::int64_t deviceid = 0;
  std::int64_t freq = 0;  // MHz
  OsVersionRecord OsVersion;
};

}  // namespace velmorant
