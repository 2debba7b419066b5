/*
 * Queues tasks under one mutex and runs them in order on a single thread, which sleeps until Post
 * adds work or Stop ends the loop.
 */
#include "slave/SlotWorker.h"

namespace velmorant {

SlotWorker::SlotWorker() : thread_([this] { Run(); }) {}

SlotWorker::~SlotWorker() {
  Stop();
  thread_.join();
}

void SlotWorker::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void SlotWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  changed_.notify_all();
}

bool SlotWorker::Idle() const {
  std::lock_guard lock(mutex_);
  return tasks_.empty() && !running_;
}

void SlotWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // Set under the same lock that took the task off the queue, so Idle cannot see a gap between
    // the two.
    running_ = true;
    lock.unlock();
    task();
    lock.lock();
    running_ = false;
  }
}

}  // namespace velmorant
