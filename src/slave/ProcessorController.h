#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/SlaveChannel.h"
#include "slave/CommandQueue.h"
#include "slave/MessageAttribution.h"
#include "slave/ProcessorPageView.h"
#include "slave/SlaveMessageCheck.h"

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

  // How long a command may go unanswered before its slave counts as hung and is
  // ended (and then started again like a slave that died).
  static constexpr std::chrono::milliseconds kDefaultHungLimit{10000};
  static void SetHungLimit(std::chrono::milliseconds limit);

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

  // Stops the slot's computation without touching its Enable setting (a pause): the
  // slave's checkpoint is stored before this returns, and the slot is Ready. Window
  // thread, or the slot's worker. Same results as StopComp.
  int StopComputing();
  // Takes work again soon if the slot's Enable is on (the counterpart of StopComputing).
  void ResumeComputing();

  // The end of the client: the slot stops computing with its position stored, takes no
  // new unit, keeps its Enable setting, and its slave's end is no failure any more.
  // Waits until `deadline` at most. Any thread; the slots stop together when each
  // is called on a thread of its own (StopSlotsForExit).
  void StopForExit(std::chrono::steady_clock::time_point deadline);
  bool Closing() const { return closing_.load(); }
  // The page goes: the client is ending (no failure is reported any more), and a
  // launch or command under way stops waiting for its slave within about 100 ms.
  void Abandon();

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
  // A wait on a slave's event that also ends, as a timeout, once the slot is abandoned.
  EventWait WaitUnlessAbandoned(const EventFd& event, EventReset reset, int peerFd,
                                int timeoutMs) const;
  // Stores `state` unless the slave's end has made the slot Uninitialized meanwhile.
  bool SetStateUnlessEnded(std::int32_t state);

  // channelMutex_ held:
  bool HasLiveSlaveLocked() const;
  // One command and its answer; the messages the slave sent before answering are
  // handled before it returns (or by `deadline`). A slave that does not answer within
  // the hung limit (or by `deadline`, when given) is ended.
  bool ExchangeLocked(std::uint32_t code, const WorkUnitValues* values, std::int32_t& result,
                      std::chrono::steady_clock::time_point deadline = {});
  int AssignAndBeginLocked();
  int BeginCompLocked(const WorkUnitValues& values);
  int StopCompLocked();

  void ReceivingCommandThread(LiveChannel* channel);
  // `owner` is the unit the message was sent for (null: none); `applied` is called once
  // the message is stored, before the page is refreshed.
  void HandleMessage(LiveChannel& channel, const SlaveMessage& message,
                     const MessageAttribution::Unit& owner, const std::function<void()>& applied);
  // A message that failed its check, and a unit that the slave refused (SlaveRejections.cpp).
  void HandleRejectedMessage(LiveChannel& channel, const SlaveMessage& message,
                             MessageVerdict verdict);
  void DropRefusedUnit();
  void SendingCommandThread(LiveChannel* channel);
  void SlaveExitThread(LiveChannel* channel);

  const int index_;
  std::atomic<ProcessorPageView*> view_{nullptr};
  std::atomic<bool> closing_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> held_{false};
  // Guards channel_ and every use of the shared block from outside the receiving
  // thread: the window thread's launch and commands, the sending thread's commands and
  // the exit thread's release. Each holder's wait ends when the slave dies.
  mutable std::mutex channelMutex_;
  std::unique_ptr<LiveChannel> channel_;
  CommandQueue queue_;
  MessageAttribution attribution_;
  SlaveMessageCheck messageCheck_;  // every message is checked before it is stored
  std::thread exitThread_;          // window thread only
};

// Stops every given slot for the end of the client, all at once, and waits for them
// together for at most `budget`.
void StopSlotsForExit(const std::vector<ProcessorController*>& slots,
                      std::chrono::milliseconds budget);

}  // namespace velmorant
