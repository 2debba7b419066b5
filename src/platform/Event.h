#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmorant {

// An in-process event with the two reset modes of the original kernel events.
// Auto-reset: a successful wait consumes the signal (one waiter wakes per Set).
// Manual-reset: the signal stays until Reset; every waiter sees it.
class Event {
 public:
  enum class Mode { AutoReset, ManualReset };

  explicit Event(Mode mode = Mode::AutoReset, bool initiallySet = false)
      : mode_(mode), signalled_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits without a time limit.
  void Wait();
  // Returns true when the event was signalled within the timeout.
  bool WaitFor(std::chrono::milliseconds timeout);
  // Observes the state without consuming it.
  bool IsSet() const;
  // Start-up re-creates the shared events in a known state.
  void Reinitialise(Mode mode, bool initiallySet);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Mode mode_;
  bool signalled_;
};

}  // namespace velmorant
