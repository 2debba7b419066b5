// The share of one processor that a real compute slave gets under the CPU limit:
// its CPU time over a few seconds against the wall clock, for 25, 50 and 75 % (and
// no limit, for what the machine gives it at all).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "SlaveHarness.h"
#include "prefs/CpuLimiter.h"
#include "prefs/CpuLoad.h"

namespace {

using velmorant::CpuLimiter;
using velmorant::ReadProcessCpuTicks;
using velmorant::testing::Millis;
using velmorant::testing::SlaveHarness;
using velmorant::testing::Unit;

// Runs one slave under one limit and compares the processor ticks it used with the elapsed wall
// time.
void BM_CpuLimitShare(benchmark::State& state) {
  const int limit = static_cast<int>(state.range(0));
  SlaveHarness slave({{"--refresh-ms", "200", "--save-ms", "1000", "--keep-priority"}});
  if (!slave.WaitReady(Millis(5000)) ||
      slave.Command(velmorant::CMD_BEGINCOMP, Unit(1, 0, 4'000'000'000'000), Millis(2000)) != 0) {
    state.SkipWithError("the slave did not start computing");
    // Returns before the receiver thread exists, so there is nothing to join on this path.
    return;
  }
  std::atomic<bool> ending{false};
  // Keeps taking the slave's messages during the measurement. The 50 ms timeout lets the loop
  // notice the ending flag even when no message comes.
  std::thread receiver([&] {
    while (!ending) slave.NextMessage(Millis(50));
  });
  const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double share = 0;
  {
    // The inner scope ends the limiter before the stop command is sent. Its callback refers to
    // slave, which must outlive it.
    CpuLimiter limiter([&] { return std::vector<pid_t>{slave.Pid()}; });
    limiter.SetLimit(limit);
    // Gives the limiter half a second to take hold before the first reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      const auto before = ReadProcessCpuTicks("/proc", slave.Pid()).value_or(0);
      std::this_thread::sleep_for(std::chrono::seconds(5));
      const auto after = ReadProcessCpuTicks("/proc", slave.Pid()).value_or(0);
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // At 100 ticks per second, 125 ticks over 5 s give 1.25 / 5 = 0.25, reported as 25 %.
      share = static_cast<double>(after - before) / ticksPerSecond / wall;
    }
  }
  slave.Command(velmorant::CMD_STOPCOMP, Unit(1, 0, 1), Millis(2000));
  // Must be set before the join, or the receiver would loop forever.
  ending = true;
  receiver.join();
  state.counters["limit_pct"] = limit;
  state.counters["achieved_pct"] = share * 100.0;
}

BENCHMARK(BM_CpuLimitShare)
    ->Arg(25)
    ->Arg(50)
    ->Arg(75)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
