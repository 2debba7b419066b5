#pragma once

// The fake slave's arithmetic: a fold over the positions of a work unit whose state is
// exactly the checkpoint (Current, Opn, CpuTime, High, Mid, Low), so a unit resumed from
// any checkpoint ends with the same values as one computed in one go.

#include <cstdint>

#include "channel/SlaveChannel.h"

namespace velmorant {

struct FakeWork {
  std::int64_t From, Current, To, Opn, CpuTime, High, Mid, Low;

  static FakeWork Resume(const WorkUnitValues& v) {
    return {v.From, v.Current, v.To, v.Opn, v.CpuTime, v.High, v.Mid, v.Low};
  }

  void Advance(std::int64_t count) {
    for (std::int64_t i = 0; i < count && Current < To; ++i, ++Current) {
      const auto x = static_cast<std::uint64_t>(Current);
      Low = static_cast<std::int64_t>(static_cast<std::uint64_t>(Low) + x * x);
      Mid =
          static_cast<std::int64_t>(static_cast<std::uint64_t>(Mid) ^ (x * 0x9E3779B97F4A7C15ULL));
      High =
          static_cast<std::int64_t>(static_cast<std::uint64_t>(High) * 6364136223846793005ULL + x);
      ++Opn;
      CpuTime += 1000;
    }
  }
  ProgressBlock Progress() const { return {Current, Opn, CpuTime, High, Mid, Low}; }
};

}  // namespace velmorant
