/*
 * Keeps a flag that threads can wait for, built on a mutex and a condition variable. Set raises
 * the flag under the mutex and then notifies; a waiter sleeps until the flag is true and, in
 * auto-reset mode, clears it before releasing the mutex.
 */
#include "platform/Event.h"

namespace velmorant {

void Event::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  if (mode_ == Mode::AutoReset)
    cv_.notify_one();
  else
    cv_.notify_all();
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

void Event::Wait() {
  std::unique_lock lock(mutex_);
  // The predicate covers a Set that came before the wait as well as spurious wake-ups.
  cv_.wait(lock, [this] { return signalled_; });
  if (mode_ == Mode::AutoReset) signalled_ = false;
}

bool Event::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
  if (mode_ == Mode::AutoReset) signalled_ = false;
  return true;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

void Event::Reinitialise(Mode mode, bool initiallySet) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  signalled_ = initiallySet;
}

}  // namespace velmorant
