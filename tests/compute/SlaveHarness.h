#pragma once

// The client's end of one slave channel, for tests and benchmarks: a real memfd
// block, real eventfds, a pidfd of the "client" and the real slave executable.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channel/SlaveChannel.h"

namespace velmorant::testing {

using Millis = std::chrono::milliseconds;

struct HarnessOptions {
  std::vector<std::string> arguments;  // before the descriptor
  std::uint32_t version = CHANNEL_VERSION;
  pid_t client = 0;          // process whose pidfd the slave watches; 0 = this one
  int cpu = -1;              // processor to bind the slave to; -1 = any
  bool lastArgument = true;  // false: the descriptor is left off the command line
};

class SlaveHarness {
 public:
  explicit SlaveHarness(const HarnessOptions& options = {});
  ~SlaveHarness();  // kills the slave if it still runs
  SlaveHarness(const SlaveHarness&) = delete;
  SlaveHarness& operator=(const SlaveHarness&) = delete;

  pid_t Pid() const { return pid_; }
  bool WaitReady(Millis timeout);
  // Writes the command, sets EV_command and waits for EV_commanddone: the result
  // word, or nothing on time-out. `elapsed` gets the time to the answer.
  std::optional<std::int32_t> Command(std::uint32_t code, const WorkUnitValues& values,
                                      Millis timeout, Millis* elapsed = nullptr);
  // Waits for EV_message, copies the message and sets EV_messagedone.
  std::optional<SlaveMessage> NextMessage(Millis timeout, bool acknowledge = true);
  void Acknowledge();
  bool MessagePending() const;
  // Exit code (128 + signal when killed), or nothing on time-out.
  std::optional<int> WaitExit(Millis timeout);
  void Kill();

 private:
  int memfd_ = -1;
  int events_[5] = {-1, -1, -1, -1, -1};
  int clientPidfd_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  SlaveChannel* block_ = nullptr;
};

// A fresh work unit.
WorkUnitValues Unit(std::int64_t param, std::int64_t from, std::int64_t to);
// A unit resumed from a checkpoint (or final) block.
WorkUnitValues Resume(const WorkUnitValues& unit, const ProgressBlock& at);

}  // namespace velmorant::testing
