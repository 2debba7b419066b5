/*
 * Recomputes claimed units from scratch and hands the correct result to the store, which answers
 * how many results were wrong. Start runs this on a background thread that drains the queue,
 * sleeps for the interval and looks again; stop_ ends the computation, the drain and the sleep
 * alike. Nothing sets stop_ back to 0, so a stopped object does no further work.
 */
#include "Verifier.h"

#include <iostream>

#include "compute/PrimeWalk.h"

namespace velmorant::server {

std::optional<UploadResult> ComputeUnit(std::int64_t param, std::int64_t from, std::int64_t to,
                                        const std::atomic<std::uint32_t>& stop) {
  // Positions travel as signed 64-bit numbers and mean their unsigned values, as in
  // the slave.
  core::WalkState start;
  start.current = static_cast<std::uint64_t>(from);
  core::PrimeWalk walk(static_cast<std::uint64_t>(param), static_cast<std::uint64_t>(to), start);
  while (!walk.Done()) {
    // A partial sum would pass for the correct result, so a stop yields no result at all.
    if (stop.load(std::memory_order_relaxed) != 0) return std::nullopt;
    walk.Advance(stop);
  }
  const core::WalkState& s = walk.State();
  return UploadResult{static_cast<std::int64_t>(s.sum.high), static_cast<std::int64_t>(s.sum.mid),
                      static_cast<std::int64_t>(s.sum.low), static_cast<std::int64_t>(s.count), 0};
}

int Verifier::RunPending() {
  int checked = 0;
  while (stop_.load() == 0) {
    auto job = store_.ClaimVerification();
    if (!job) break;
    std::optional<UploadResult> correct;
    try {
      correct = ComputeUnit(job->param, job->from, job->to, stop_);
    } catch (const std::exception& e) {
      std::cerr << "velmorant-server: cannot recompute " << job->id << ": " << e.what() << "\n";
      // The unit stays unfinished and uncounted, and the loop goes on to the next claim.
      continue;
    }
    if (!correct) break;
    const int lost = store_.FinishVerification(*job, *correct);
    if (lost > 0)
      std::cerr << "velmorant-server: recomputed " << job->id << ": " << lost
                << " result(s) were wrong and lost their credit\n";
    ++checked;
  }
  return checked;
}

void Verifier::Start(std::chrono::milliseconds interval) {
  thread_ = std::thread([this, interval] {
    while (stop_.load() == 0) {
      try {
        RunPending();
      } catch (const StoreFailure&) {
        return;  // the request side reports a lost store and stops the server
      } catch (const std::exception& e) {
        std::cerr << "velmorant-server: verification: " << e.what() << "\n";
      }
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, interval, [&] { return stop_.load() != 0; });
    }
  });
}

void Verifier::Stop() {
  {
    // Setting stop_ under the mutex keeps it from falling between the waiter's test and its sleep,
    // where the notification would be lost and Stop would wait out the interval.
    std::lock_guard lock(mutex_);
    stop_.store(1);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace velmorant::server
