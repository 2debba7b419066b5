#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmorant {

// Holds computing slaves to a share of each processor's time: in every period of
// about a second they run for the share and are stopped (SIGSTOP) for the rest, then
// continued (SIGCONT). A stopped slave only freezes; its checkpoint exchange goes on
// where it was once it runs again, and the client's side never stops, so no
// checkpoint is lost. The list of slaves is asked for only while none is stopped:
// asking may wait for a processor's command, which must not wait on a stopped slave.
class CpuLimiter {
 public:
  using SlaveList = std::function<std::vector<pid_t>()>;
  static constexpr std::chrono::milliseconds kPeriod{1000};

  explicit CpuLimiter(SlaveList computingSlaves);
  // Continues every slave it stopped and ends its thread.
  ~CpuLimiter();
  CpuLimiter(const CpuLimiter&) = delete;
  CpuLimiter& operator=(const CpuLimiter&) = delete;

  // 1..100 percent; 100 leaves the slaves alone.
  void SetLimit(int percent);
  // Held, the limiter stops no slave; Hold(true) returns once every slave it had
  // stopped runs again, so that a Stop sent next is answered at once.
  void Hold(bool held);
  int Limit() const { return limit_.load(); }

 private:
  void Run();
  // Waits for `span` or an end; false once the limiter ends.
  bool Sleep(std::chrono::milliseconds span);

  SlaveList computingSlaves_;
  std::atomic<int> limit_{100};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;      // under mutex_
  bool held_ = false;        // under mutex_
  bool anyStopped_ = false;  // under mutex_
  std::condition_variable allRunning_;
  std::thread thread_;
};

}  // namespace velmorant
