// What one wake of the log view costs: copying waiting entries out of the ring (the
// time a log writer may wait on LogLock), appending them to the page on the window
// thread, and the round trip of a worker's blocking call to the window thread.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

#include "state/ClientState.h"
#include "platform/TextCodec.h"
#include "ui/CPage_Log.h"
#include "ui/GuiCallGate.h"
#include "ui/LogViewThread.h"

namespace velmorant {
namespace {

const std::u16string kText =
    U16("[2026.12.18 13:15:21][Info][P3]Work unit completed after a long computation.");

void FillRing(int count) {
  LogRing& ring = Client().LogRing;
  std::lock_guard lock(Client().LogLock);
  const int start = ring.LogWritten.load();
  for (int n = start; n < start + count; ++n) {
    LogEntry& e = ring.entries[n % kLogRingSize];
    e.level = 0;
    e.text = kText;
    e.colour = 0x00FF00FF;
  }
  ring.LogWritten = start + count;
}

void BM_TakeNewEntries(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FillRing(count);
    state.ResumeTiming();
    benchmark::DoNotOptimize(LogViewThread::TakeNewEntries());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TakeNewEntries)->Arg(1)->Arg(100)->Arg(1000);

// Appending to a full view (10 000 lines kept): each batch also drops as many old lines.
void BM_AppendToFullView(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CPage_Log page;
  page.resize(600, 300);
  page.show();
  std::vector<LogViewLine> fill(CPage_Log::kMaxLines, LogViewLine{kText, 0});
  page.AppendLines(fill);
  const std::vector<LogViewLine> batch(count, LogViewLine{kText, 0x000000FF});
  for (auto _ : state) {
    page.AppendLines(batch);
    if (state.range(1) != 0) QCoreApplication::processEvents();  // and paint it
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AppendToFullView)
    ->ArgsProduct({{1, 100, 1000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A worker's Send waits for the window thread, which here does nothing but serve it.
void BM_SendRoundTrip(benchmark::State& state) {
  QObject context;
  GuiCallGate gate(&context);
  constexpr int kCalls = 1000;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      for (int i = 0; i < kCalls; ++i) gate.Send([] { return 1; });
      done = true;
    });
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_SendRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorant
