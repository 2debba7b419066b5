#include "settings/SettingsWriter.h"

#include <atomic>

#include "settings/SettingsStore.h"

namespace velmorant {

namespace {

std::mutex installedMutex;
SettingsWriter* installed = nullptr;

}  // namespace

SettingsWriter::SettingsWriter() {
  thread_ = std::thread([this] { Run(); });
  std::lock_guard lock(installedMutex);
  installed = this;
}

SettingsWriter::~SettingsWriter() {
  {
    std::lock_guard lock(installedMutex);
    if (installed == this) installed = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SettingsWriter::Request() {
  {
    std::lock_guard lock(mutex_);
    ++requested_;
  }
  changed_.notify_all();
}

void SettingsWriter::RequestWithin(std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point at = Clock::now() + delay;
    if (!due_ || at < *due_) due_ = at;
  }
  changed_.notify_all();
}

void SettingsWriter::Flush() {
  std::unique_lock lock(mutex_);
  // Counted as a request of its own, so that a delayed one waiting is served now.
  const unsigned long long target = ++requested_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return served_ >= target; });
}

unsigned long long SettingsWriter::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void SettingsWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool now = served_ < requested_ || (due_ && (stopping_ || Clock::now() >= *due_));
    if (!now) {
      if (stopping_) return;  // nothing pending
      if (due_) {
        changed_.wait_until(lock, *due_);
      } else {
        changed_.wait(lock);
      }
      continue;
    }
    // This write carries every value set so far, the delayed request's too.
    const unsigned long long serving = requested_;
    due_.reset();
    lock.unlock();
    const bool written = SaveSettingsIfChanged();
    lock.lock();
    if (written) ++writes_;
    served_ = serving;
    changed_.notify_all();
  }
}

namespace {

// Hands the request to the writer if one runs; false when there is none.
template <typename F>
bool ToWriter(F request) {
  std::lock_guard lock(installedMutex);
  if (installed == nullptr) return false;
  request(*installed);
  return true;
}

}  // namespace

void SaveSettingsSoon() {
  if (!ToWriter([](SettingsWriter& w) { w.Request(); })) SaveSettings();
}

void SaveSettingsWithin(std::chrono::milliseconds delay) {
  if (!ToWriter([delay](SettingsWriter& w) { w.RequestWithin(delay); })) SaveSettings();
}

}  // namespace velmorant
