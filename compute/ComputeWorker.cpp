/*
 * Runs one walk at a time on the thread that calls Run, while another thread hands over jobs and
 * collects reports. The two sides share a job slot and a report slot under mutex_; attention_
 * makes a long Advance return early so that requests are seen. Reports are announced through the
 * wake_ eventfd, and generation_ separates the current job from abandoned ones.
 */
#include "ComputeWorker.h"

#include <sys/eventfd.h>

#include <cstdint>
#include <exception>

namespace velmorant::core {

ComputeWorker::ComputeWorker() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// One read clears any number of wakes; with none waiting, the non-blocking descriptor returns at
// once.
void ComputeWorker::DrainWake() {
  std::uint64_t value = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &value, sizeof value);
}

void ComputeWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return quit_ || pending_.has_value(); });
    if (quit_) break;
    const WorkerJob job = *pending_;
    pending_.reset();
    const std::uint64_t generation = generation_;
    // Set under the same lock that emptied pending_, so Stop sees the job either waiting or
    // running, with no gap between.
    running_ = true;
    lock.unlock();
    RunJob(job, generation);
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
  ended_ = true;
  changed_.notify_all();
}

void ComputeWorker::RunJob(const WorkerJob& job, std::uint64_t generation) {
  PrimeWalk walk(job.exponent, job.to, job.start);
  for (;;) {
    bool failed = false;
    try {
      walk.Advance(attention_);
    } catch (const std::exception&) {
      failed = true;
    }
    // Cleared before the guarded fields are read, so a request made after this
    // point leaves the flag set and ends the next Advance at once.
    attention_.store(0, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    if (generation != generation_ || quit_) return;  // abandoned: report nothing
    // The order decides ties: a walk that completes just as a stop is requested reports Finished,
    // not Stopped.
    if (failed) return PublishLocked(WorkerReport::Kind::Failed, generation, walk.State());
    if (walk.Done()) return PublishLocked(WorkerReport::Kind::Finished, generation, walk.State());
    if (stopRequested_) return PublishLocked(WorkerReport::Kind::Stopped, generation, walk.State());
    if (progressRequested_) {
      progressRequested_ = false;
      PublishLocked(WorkerReport::Kind::Progress, generation, walk.State());
    }
  }
}

void ComputeWorker::PublishLocked(WorkerReport::Kind kind, std::uint64_t generation,
                                  const WalkState& state) {
  // A final report replaces a progress one still waiting; nothing follows a final one.
  report_ = WorkerReport{kind, generation, state};
  // Only final reports matter to a waiting Stop; progress reaches the other side through wake_.
  if (kind != WorkerReport::Kind::Progress) changed_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

void ComputeWorker::Begin(const WorkerJob& job) {
  std::lock_guard lock(mutex_);
  // Abandons a walk still running: started as generation 4, it finds 5 after its next Advance and
  // returns without a report.
  ++generation_;
  pending_ = job;
  report_.reset();
  stopRequested_ = false;
  progressRequested_ = false;
  Nudge();
  changed_.notify_all();
}

void ComputeWorker::RequestProgress() {
  std::lock_guard lock(mutex_);
  progressRequested_ = true;
  Nudge();
}

std::optional<WorkerReport> ComputeWorker::TakeReport() {
  std::lock_guard lock(mutex_);
  std::optional<WorkerReport> report;
  if (report_ && report_->generation == generation_) report = report_;
  report_.reset();
  return report;
}

// Returns the final report, which may be Finished or Failed, or nothing if no job was active or
// patience ran out. After a timeout the walk may still be running, but the new generation silences
// it.
std::optional<WorkerReport> ComputeWorker::Stop(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  if (pending_) {
    // Not started yet: it stops where it was given.
    WorkerReport report{WorkerReport::Kind::Stopped, generation_, pending_->start};
    pending_.reset();
    ++generation_;
    return report;
  }
  const auto isFinal = [&] {
    return report_ && report_->generation == generation_ &&
           report_->kind != WorkerReport::Kind::Progress;
  };
  stopRequested_ = true;
  Nudge();
  changed_.wait_for(lock, patience, [&] { return isFinal() || !running_; });
  std::optional<WorkerReport> report;
  if (isFinal()) report = report_;
  report_.reset();
  ++generation_;  // whatever the walk does from here on is not reported
  return report;
}

// False means Run has not ended in time and its thread may still use this object, so it must not
// be destroyed yet. A job still waiting is dropped.
bool ComputeWorker::Quit(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  quit_ = true;
  Nudge();
  changed_.notify_all();
  return changed_.wait_for(lock, patience, [&] { return ended_; });
}

}  // namespace velmorant::core
