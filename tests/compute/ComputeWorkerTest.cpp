/*
 * Runs ComputeWorker jobs and compares the reported states with those of a PrimeWalk taken to its
 * end on the calling thread. WorkerThread serves Run() on a second thread, while the test thread
 * begins jobs and gets reports either through the wake descriptor or straight from Stop(). The
 * last test leaves Run() out, so Stop() has to answer for a job nobody took up.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "compute/ComputeWorker.h"

namespace velmorant::core {
namespace {

using std::chrono::milliseconds;
using Kind = WorkerReport::Kind;

const std::atomic<std::uint32_t> kNoAttention{0};

WalkState Whole(std::uint64_t exponent, std::uint64_t to, const WalkState& start = {}) {
  PrimeWalk walk(exponent, to, start);
  while (!walk.Done()) walk.Advance(kNoAttention);
  return walk.State();
}

// The worker on a thread of its own, as in the slave.
class WorkerThread {
 public:
  WorkerThread() : thread_([this] { worker.Run(); }) {}
  // Quit comes before join, because join waits for Run() to return.
  ~WorkerThread() {
    EXPECT_TRUE(worker.Quit(milliseconds(10000)));
    thread_.join();
  }
  // The next report, after the wake descriptor turned readable.
  std::optional<WorkerReport> Next(milliseconds timeout = milliseconds(10000)) {
    pollfd p{worker.WakeFd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    worker.DrainWake();
    return worker.TakeReport();
  }
  // Declared before thread_, so it is constructed before the thread that calls Run() on it starts.
  ComputeWorker worker;

 private:
  std::thread thread_;
};

TEST(ComputeWorker, ReportsProgressOnRequestThenFinishes) {
  WorkerThread w;
  w.worker.Begin({2, 300'000'000, {}});
  std::uint64_t previous = 0;
  for (;;) {
    w.worker.RequestProgress();
    const auto r = w.Next();
    ASSERT_TRUE(r);
    EXPECT_GE(r->state.current, previous);
    previous = r->state.current;
    if (r->kind == Kind::Finished) {
      EXPECT_EQ(r->state, Whole(2, 300'000'000));
      break;
    }
    ASSERT_EQ(r->kind, Kind::Progress);
  }
}

TEST(ComputeWorker, StopGivesAPositionToResumeFrom) {
  WorkerThread w;
  WalkState at{};
  int stops = 0;
  for (;;) {
    // Each round starts where the last stop left off, so an inexact stop position would show up as
    // a wrong final count or sum.
    w.worker.Begin({3, 300'000'000, at});
    std::this_thread::sleep_for(milliseconds(15));
    const auto r = w.worker.Stop(milliseconds(5000));
    ASSERT_TRUE(r);
    at = r->state;
    if (r->kind == Kind::Finished) break;
    ASSERT_EQ(r->kind, Kind::Stopped);
    ++stops;
    EXPECT_FALSE(w.worker.TakeReport());  // nothing of a stopped job follows
  }
  EXPECT_GT(stops, 0);
  EXPECT_EQ(at, Whole(3, 300'000'000));
}

TEST(ComputeWorker, ANewJobAbandonsTheRunningOne) {
  WorkerThread w;
  // The two ranges end at different numbers, so a report left over from this job could not equal
  // Whole(1, 1000) below.
  w.worker.Begin({1, 1'000'000'000'000, {}});
  std::this_thread::sleep_for(milliseconds(10));
  w.worker.Begin({1, 1000, {}});
  const auto r = w.Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Kind::Finished);
  EXPECT_EQ(r->state, Whole(1, 1000));
}

TEST(ComputeWorker, StopBeforeTheJobStartedGivesItsStart) {
  ComputeWorker worker;  // no thread serves it
  const WalkState start{500, 9, {1, 2, 3}};
  worker.Begin({1, 1000, start});
  const auto r = worker.Stop(milliseconds(0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Kind::Stopped);
  EXPECT_EQ(r->state, start);
}

}  // namespace
}  // namespace velmorant::core
