#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "slave/CommandQueue.h"
#include "slave/ProcessorPageView.h"
#include "channel/SlaveChannel.h"

namespace velmorant {

struct LiveChannel;
struct ProcessorRuntime;

// The controller of one processor slot: launches its slave, takes work units from
// the cache, begins and stops them and formats their progress. Its page (the
// CPage_CPU widget, or a test double) implements ProcessorPageView; all operations
// below run on the window thread, timers and clicks are forwarded to them.
//
// Each launch runs three monitor threads at idle priority: the receiving thread (the
// slave's messages), the sending thread (the command queue) and the exit thread, which
// waits for the slave's end, releases the channel and, unless the exit code forbids
// it, arms timer 0 to launch a new slave. Every wait on a slave also watches its
// process, so a slave's death ends the wait and its command counts as failed.
class ProcessorController {
 public:
  // BeginComp, StopComp and AssignAndBegin: the slot has no live slave, or the slave
  // ended before it answered.
  static constexpr int kSlaveEnded = -2;
  // AssignAndBegin: computing is held (paused); the slot takes work once released.
  static constexpr int kHeld = -3;

  explicit ProcessorController(int processorIndex);  // 0..7
  // Kills a slave that still runs and joins its monitor threads. The view's
  // SendRefreshCpu must not wait for the window thread any more at this point.
  ~ProcessorController();
  ProcessorController(const ProcessorController&) = delete;
  ProcessorController& operator=(const ProcessorController&) = delete;

  void AttachView(ProcessorPageView* view);
  int Index() const;

  void OnInitDialog();
  void OnTimer(int timerId);
  int InitSlave();
  int AssignAndBegin();
  int BeginComp(const WorkUnitValues& values);
  int StopComp();
  void OnStartStop();
  int OnRefreshCPU();
  void ApplyTexts(bool relabel);

  // The page's command queue; producers fill it, the sending thread drains it.
  CommandQueue& Queue() { return queue_; }
  // Process id of the running slave, -1 when none.
  pid_t SlavePid() const;

  // A held slot takes no work unit, whoever asks (its timers, a click, a finished
  // unit); it keeps its Enable, so releasing the hold leaves the user's choice intact.
  void SetHeld(bool held) { held_.store(held); }
  bool Held() const { return held_.load(); }

 private:
  ProcessorRuntime& Runtime() const;
  // The attached view, or one that ignores everything once the controller is closing.
  ProcessorPageView& Page() const;
  void Log(int level, const std::string& utf8) const;
  void LogKey(int level, const char16_t* key) const;
  // Stores `state` unless the slave's end has made the slot Uninitialized meanwhile.
  bool SetStateUnlessEnded(std::int32_t state);

  // channelMutex_ held:
  bool HasLiveSlaveLocked() const;
  bool ExchangeLocked(std::uint32_t code, const WorkUnitValues* values, std::int32_t& result);
  int AssignAndBeginLocked();
  int BeginCompLocked(const WorkUnitValues& values);
  int StopCompLocked();

  void ReceivingCommandThread(LiveChannel* channel);
  void HandleMessage(LiveChannel& channel, const SlaveMessage& message);
  void SendingCommandThread(LiveChannel* channel);
  void SlaveExitThread(LiveChannel* channel);

  const int index_;
  std::atomic<ProcessorPageView*> view_{nullptr};
  std::atomic<bool> closing_{false};
  std::atomic<bool> held_{false};
  // Guards channel_ and every use of the shared block from outside the receiving
  // thread: the window thread's launch and commands, the sending thread's commands and
  // the exit thread's release. Each holder's wait ends when the slave dies.
  mutable std::mutex channelMutex_;
  std::unique_ptr<LiveChannel> channel_;
  CommandQueue queue_;
  std::thread exitThread_;  // window thread only
};

}  // namespace velmorant
