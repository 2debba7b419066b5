#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmorant {

// Runs one processor slot's operations (its timers, Start and Stop, the launch of its
// slave) one at a time and in order, on a thread of their own, so that the window
// thread never waits for a slave: a launch waits up to 20 s for the ready signal and a
// command up to the hung limit for its answer. What the operations show goes to the
// page through its queued calls.
class SlotWorker {
 public:
  SlotWorker();
  // Stop, then joins.
  ~SlotWorker();
  SlotWorker(const SlotWorker&) = delete;
  SlotWorker& operator=(const SlotWorker&) = delete;

  void Post(std::function<void()> task);
  // Drops the tasks not yet begun; the thread ends after the one under way.
  void Stop();
  // True when no task is waiting or running.
  bool Idle() const;

 private:
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmorant
