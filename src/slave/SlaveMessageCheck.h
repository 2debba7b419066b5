#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "channel/SlaveChannel.h"

namespace velmorant {

// What the receiving thread may do with one message of a slave.
enum class MessageVerdict {
  Apply,     // the values are possible: store them
  Reject,    // the slave's error: nothing of it is stored, the unit goes on from its last
             // stored checkpoint
  SetAside,  // rejected, and the unit has now failed so often that it is set aside
  Drop,      // a message with values while no unit is under way (before the first, after
             // a rejection or after the unit finished): nothing of it is stored
};

// Checks every message of one processor's slave before anything of it is stored. The
// slave is a separate program, so its word is never taken for a result: a position must
// lie within the unit, the counters can be neither negative nor go back within one
// launch of the unit, and a unit is finished only at its end. Begin runs on the window
// thread, Check on the receiving thread.
class SlaveMessageCheck {
 public:
  // Consecutive rejected launches of one unit after which it is set aside.
  static constexpr int kSetAsideAfter = 3;

  // The unit that the slave is about to be given, before the command goes out.
  void Begin(const std::string& id, const WorkUnitValues& values);
  MessageVerdict Check(const SlaveMessage& message);
  // Why the last message was not applied (a fixed English text for the trace log).
  std::string LastReason() const;
  // The unit of the current launch.
  std::string UnitId() const;

  // The rule for one block of values, without the counters of a launch.
  static const char* ImpossibleValues(std::uint32_t code, const ProgressBlock& block,
                                      std::int64_t from, std::int64_t to);

 private:
  enum class Phase { Idle, Running, Ended };

  mutable std::mutex mutex_;
  Phase phase_ = Phase::Idle;
  std::string id_;
  std::int64_t from_ = 0;
  std::int64_t to_ = 0;
  std::int64_t opn_ = 0;
  std::int64_t cpuTime_ = 0;
  std::string reason_;
  std::string failingId_;  // the unit whose launches were rejected in a row
  int failures_ = 0;
};

}  // namespace velmorant
