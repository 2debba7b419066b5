#pragma once

// The slave's control thread: serves the client's commands, turns the worker's
// reports into channel messages, and watches the client's process. It never
// waits on the client without a bound, so a command is answered even while the
// worker sits in the sieve's set-up or a message waits for its acknowledgement.

#include <chrono>
#include <cstdint>
#include <optional>

#include "ChannelLink.h"
#include "ComputeWorker.h"
#include "CoreOptions.h"

namespace velmorant::core {

// Result words of a command besides 0 (done).
constexpr std::int32_t kUnknownCommand = 1;
constexpr std::int32_t kInvalidWorkUnit = 2;  // Param < 0, or not From <= Current <= To
// Error code of MSG_ERROR: the sieve failed (memory, or a range it refuses).
constexpr std::int32_t kComputeFailed = 1;

class CoreSession {
 public:
  using Clock = std::chrono::steady_clock;

  CoreSession(ChannelLink& link, ComputeWorker& worker, const CoreOptions& options);

  // Sets EV_ready and serves until the client has ended (0) or the channel
  // breaks (EXIT_PROCESSDOWN).
  int Run();

 private:
  void HandleCommand();
  // Checks and takes over the unit; the job starts after the answer.
  std::int32_t Begin(const WorkUnitValues& values, std::optional<WorkerJob>& job);
  std::int32_t Stop();
  void HandleReport();
  void OnTimers(Clock::time_point now);
  int NextTimeout(Clock::time_point now) const;
  void Queue(std::uint32_t code, const WalkState& state, std::int32_t errorCode = 0);
  void Flush();
  bool AwaitAcknowledgement(Clock::time_point deadline);
  std::int64_t CpuTime() const;

  ChannelLink& link_;
  ComputeWorker& worker_;
  CoreOptions options_;
  std::optional<int> exit_;

  bool computing_ = false;
  bool progressRequested_ = false;
  Clock::time_point requestedAt_;
  Clock::time_point nextRefresh_;
  Clock::time_point nextSave_;
  WalkState last_;  // the newest state the worker passed through
  std::int64_t cpuCarried_ = 0;
  std::int64_t cpuAtBegin_ = 0;

  bool awaitingAck_ = false;  // a message is out; the next waits for EV_messagedone
  std::optional<SlaveMessage> queued_;
};

}  // namespace velmorant::core
