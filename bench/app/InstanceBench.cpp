// Costs of the start-up pieces that every client start pays before its window, and
// how soon a successor takes over the instance locks after its predecessor ends.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/CommandLine.h"
#include "platform/SingleInstance.h"

using namespace velmorant;

namespace {

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = "/tmp/vm-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    std::filesystem::create_directories(path_ + "/session");
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  InstanceLockPaths Paths() const {
    return InstanceLockPathsFor(path_, (path_ + "/session").c_str());
  }

 private:
  std::string path_;
};

void BM_ParseArguments(benchmark::State& state) {
  const char* argv[] = {"/opt/Velmorant/Velmorant GUI", "/hide", "/nomutex", "other words"};
  for (auto _ : state) benchmark::DoNotOptimize(ParseArguments(4, argv));
}
BENCHMARK(BM_ParseArguments);

// A first client: both lock files opened and locked, then dropped.
void BM_InstanceTestsPass(benchmark::State& state) {
  BenchDir dir;
  const InstanceLockPaths paths = dir.Paths();
  for (auto _ : state) {
    SingleInstance instance(paths);
    benchmark::DoNotOptimize(instance.TestDirectory() && instance.TestSession());
  }
}
BENCHMARK(BM_InstanceTestsPass);

// A second client from the same directory: refused at the first lock.
void BM_InstanceTestRefused(benchmark::State& state) {
  BenchDir dir;
  const InstanceLockPaths paths = dir.Paths();
  SingleInstance running(paths);
  running.TestDirectory();
  for (auto _ : state) {
    SingleInstance second(paths);
    if (second.TestDirectory()) state.SkipWithError("not refused");
  }
}
BENCHMARK(BM_InstanceTestRefused);

// Time from the predecessor letting go to the successor holding both locks.
void BM_SuccessorTakeover(benchmark::State& state) {
  BenchDir dir;
  const InstanceLockPaths paths = dir.Paths();
  for (auto _ : state) {
    std::optional<SingleInstance> predecessor(std::in_place, paths);
    predecessor->TestDirectory();
    predecessor->TestSession();
    SingleInstance successor(paths);
    successor.AcquireWhenFree();
    // Let the successor find the locks held and start waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto released = std::chrono::steady_clock::now();
    predecessor.reset();
    while (!successor.HoldsDirectoryLock() || !successor.HoldsSessionLock())
      std::this_thread::yield();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count());
  }
}
BENCHMARK(BM_SuccessorTakeover)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
