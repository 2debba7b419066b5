// Entries per second of WriteLog: every entry opens GUILog.txt, appends its line in
// one write and closes the file, under the file lock, then fills the ring.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "state/ClientState.h"
#include "log/EventLog.h"
#include "platform/TextCodec.h"

using namespace velmorant;

namespace {

std::string& Directory() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/velmorant-log-bench-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  return dir;
}

void BM_WriteLog(benchmark::State& state) {
  if (state.thread_index() == 0) {
    ResetClientStateForTests();
    Client().exepath.Set(U16(Directory()));
    std::filesystem::remove(Directory() + "/GUILog.txt");
  }
  const std::u16string message = u"[P" +
                                 std::u16string(1, char16_t(u'0' + state.thread_index() % 8)) +
                                 u"] work unit 1234567 checkpoint at 987654321, 42 % done";
  for (auto _ : state) WriteLog(LOG_INFO, CH_PROCESSOR + state.thread_index() % 8, message);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["file_MB"] =
        static_cast<double>(std::filesystem::file_size(Directory() + "/GUILog.txt")) / 1e6;
  }
}
BENCHMARK(BM_WriteLog)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Directory());
  return 0;
}
