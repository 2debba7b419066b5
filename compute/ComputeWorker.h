#pragma once

// The thread that computes: it runs one PrimeWalk at a time and reports to the
// control thread through a small mutex-guarded slot and a wake descriptor. The
// walk itself reads only one relaxed atomic between sieve buffers, so talking
// to it costs the loop nothing; every decision is taken under the mutex.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "FileDescriptor.h"
#include "PrimeWalk.h"

namespace velmorant::core {

struct WorkerJob {
  std::uint64_t exponent = 0;
  std::uint64_t to = 0;
  WalkState start;
};

struct WorkerReport {
  enum class Kind { Progress, Stopped, Finished, Failed };
  Kind kind = Kind::Progress;
  std::uint64_t generation = 0;
  WalkState state;
};

class ComputeWorker {
 public:
  ComputeWorker();
  ComputeWorker(const ComputeWorker&) = delete;
  ComputeWorker& operator=(const ComputeWorker&) = delete;

  bool Valid() const { return wake_.Valid(); }
  // Readable when a report waits; DrainWake() resets it.
  int WakeFd() const { return wake_.Get(); }
  void DrainWake();

  // Worker thread: serves jobs until Quit().
  void Run();

  // Control thread. A new job abandons the running one: nothing more of it is reported.
  void Begin(const WorkerJob& job);
  // Asks for a Progress report at the next buffer boundary.
  void RequestProgress();
  // The waiting report of the current job, if any.
  std::optional<WorkerReport> TakeReport();
  // Stops the current job and returns its last report (Stopped, or Finished/Failed
  // when it ended first). When the worker does not answer within `patience` (it is
  // inside the sieve's set-up, which cannot be interrupted) the job is abandoned
  // and nothing is returned.
  std::optional<WorkerReport> Stop(std::chrono::milliseconds patience);
  // Ends Run(); true when it has returned within `patience`.
  bool Quit(std::chrono::milliseconds patience);

 private:
  void RunJob(const WorkerJob& job, std::uint64_t generation);
  void PublishLocked(WorkerReport::Kind kind, std::uint64_t generation, const WalkState& state);
  void Nudge() { attention_.store(1, std::memory_order_relaxed); }

  std::mutex mutex_;
  std::condition_variable changed_;
  // Set after a guarded field changes; the walk looks at it between buffers.
  std::atomic<std::uint32_t> attention_{0};
  // Guarded by mutex_:
  std::uint64_t generation_ = 0;  // the job the control thread wants
  std::optional<WorkerJob> pending_;
  bool running_ = false;
  bool stopRequested_ = false;
  bool progressRequested_ = false;
  bool quit_ = false;
  bool ended_ = false;
  std::optional<WorkerReport> report_;
  FileDescriptor wake_;
};

}  // namespace velmorant::core
