/*
 * Judges whether a slave's message fits the unit under way before its values are used. Begin opens
 * a unit with its range and starting counters, and Check then measures each value-carrying message
 * against them. A finish or an impossible value ends the unit, and later values are dropped until
 * the next Begin. A mutex guards the shared state.
 */
#include "slave/SlaveMessageCheck.h"

namespace velmorant {

namespace {

const ProgressBlock* ValuesOf(const SlaveMessage& message) {
  switch (message.code) {
    case MSG_REFRESH:
      return &message.progress;
    case MSG_SAVE:
      return &message.checkpoint;
    case MSG_FINISH:
      return &message.final;
    default:
      return nullptr;  // errors and unknown codes carry no values
  }
}

}  // namespace

const char* SlaveMessageCheck::ImpossibleValues(std::uint32_t code, const ProgressBlock& block,
                                                std::int64_t from, std::int64_t to) {
  if (block.Current < from) return "position before the unit's start";
  if (block.Current > to) return "position past the unit's end";
  if (block.Opn < 0) return "negative operation count";
  if (block.CpuTime < 0) return "negative CPU time";
  if (code == MSG_FINISH && block.Current != to) return "finished before the unit's end";
  return nullptr;
}

void SlaveMessageCheck::Begin(const std::string& id, const WorkUnitValues& values) {
  std::lock_guard lock(mutex_);
  phase_ = Phase::Running;
  id_ = id;
  from_ = values.From;
  to_ = values.To;
  opn_ = values.Opn;
  cpuTime_ = values.CpuTime;
  reason_.clear();
}

MessageVerdict SlaveMessageCheck::Check(const SlaveMessage& message) {
  const ProgressBlock* block = ValuesOf(message);
  // Messages without values pass in any phase and leave the state alone.
  if (block == nullptr) return MessageVerdict::Apply;
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Running) {
    reason_ = phase_ == Phase::Idle ? "no unit under way" : "the unit has ended";
    return MessageVerdict::Drop;
  }
  const char* impossible = ImpossibleValues(message.code, *block, from_, to_);
  // The null tests keep the first reason found. Equal counters pass; only a decrease is refused.
  if (impossible == nullptr && block->Opn < opn_) impossible = "operation count went back";
  if (impossible == nullptr && block->CpuTime < cpuTime_) impossible = "CPU time went back";
  if (impossible != nullptr) {
    reason_ = impossible;
    phase_ = Phase::Ended;
    // Begin leaves this count alone, so failures of one unit add up over repeated starts, while a
    // failure of another id restarts it at 1.
    if (failingId_ != id_) {
      failingId_ = id_;
      failures_ = 0;
    }
    if (++failures_ >= kSetAsideAfter) {
      failures_ = 0;
      failingId_.clear();
      return MessageVerdict::SetAside;
    }
    return MessageVerdict::Reject;
  }
  // Only accepted values move the baseline: after 500 operations are accepted, a later message
  // with 499 is rejected.
  opn_ = block->Opn;
  cpuTime_ = block->CpuTime;
  if (message.code == MSG_FINISH) {
    phase_ = Phase::Ended;
    // Finishing clears only the unit's own failures; a count held for another id stays.
    if (failingId_ == id_) {
      failingId_.clear();
      failures_ = 0;
    }
  }
  return MessageVerdict::Apply;
}

// Returns a copy made under the lock, as Check or Begin may change the text afterwards.
std::string SlaveMessageCheck::LastReason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

std::string SlaveMessageCheck::UnitId() const {
  std::lock_guard lock(mutex_);
  return id_;
}

}  // namespace velmorant
