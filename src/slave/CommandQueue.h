#pragma once

#include <cstdint>
#include <mutex>

#include "channel/SlaveChannel.h"
#include "platform/Event.h"

namespace velmorant {

// Commands waiting for the sending thread: 50 whole SlaveCommand slots addressed by two
// ever-growing counters (slot = counter mod 50) and an automatic wake event. A producer
// may run at most 50 commands ahead of the consumer.
class CommandQueue {
 public:
  static constexpr std::uint32_t kSlots = 50;

  CommandQueue() = default;
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // A fresh wake event (not signalled) and both counters 0, for a new launch.
  void Reset();
  // Fills the next slot and wakes the consumer; false when the queue is full.
  bool Push(const SlaveCommand& command);
  // Copies the oldest waiting command out and advances the read counter; false when
  // the consumer has caught up with the producer.
  bool Pop(SlaveCommand& out);

  Event& WakeEvent() { return wake_; }
  std::uint32_t ReadCounter() const;
  std::uint32_t WriteCounter() const;

 private:
  mutable std::mutex mutex_;  // slots and counters: producers and the consumer differ
  SlaveCommand slots_[kSlots]{};
  std::uint32_t read_ = 0;
  std::uint32_t write_ = 0;
  Event wake_{Event::Mode::AutoReset, false};
};

}  // namespace velmorant
