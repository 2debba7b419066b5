/*
 * Keeps commands in a ring under one mutex; several pushes can merge into one wake, so the
 * consumer pops until false.
 */
#include "slave/CommandQueue.h"

namespace velmorant {

void CommandQueue::Reset() {
  std::lock_guard lock(mutex_);
  read_ = 0;
  write_ = 0;
  wake_.Reinitialise(Event::Mode::AutoReset, false);
}

bool CommandQueue::Push(const SlaveCommand& command) {
  {
    std::lock_guard lock(mutex_);
    // With write_ 52 and read_ 2, slot 2 still holds the oldest unread command, so Push refuses.
    if (write_ - read_ >= kSlots) return false;
    slots_[write_ % kSlots] = command;
    ++write_;
  }
  wake_.Set();
  return true;
}

bool CommandQueue::Pop(SlaveCommand& out) {
  std::lock_guard lock(mutex_);
  if (read_ == write_) return false;
  out = slots_[read_ % kSlots];
  ++read_;
  return true;
}

std::uint32_t CommandQueue::ReadCounter() const {
  std::lock_guard lock(mutex_);
  return read_;
}

std::uint32_t CommandQueue::WriteCounter() const {
  std::lock_guard lock(mutex_);
  return write_;
}

}  // namespace velmorant
