#pragma once

#include <cstdint>
#include <functional>

#include "device/DeviceInfo.h"

namespace velmorant {

struct CpuidRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

// One query of the processor's identification instruction; tests give a table.
using CpuidQuery = std::function<CpuidRegisters(std::uint32_t leaf)>;

// The processor's own answer (zeros on a processor without the instruction).
CpuidRegisters NativeCpuid(std::uint32_t leaf);

// Asks only the leaves the processor reports, fills the flags and cpustr of `info`
// (its other fields are left alone) and returns the processor part of the device
// identifier: a weighted sum of the processor count and every fact read.
std::uint64_t DecodeProcessor(const CpuidQuery& cpuid, std::int32_t processorCount,
                              DeviceInfo& info);

}  // namespace velmorant
