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

void SettingsWriter::Flush() {
  std::unique_lock lock(mutex_);
  const unsigned long long target = requested_;
  changed_.wait(lock, [&] { return served_ >= target; });
}

void SettingsWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || served_ < requested_; });
    if (served_ >= requested_) return;  // stopping with nothing pending
    const unsigned long long serving = requested_;
    lock.unlock();
    SaveSettingsIfChanged();
    lock.lock();
    served_ = serving;
    changed_.notify_all();
  }
}

void SaveSettingsSoon() {
  {
    std::lock_guard lock(installedMutex);
    if (installed != nullptr) {
      installed->Request();
      return;
    }
  }
  SaveSettings();
}

}  // namespace velmorant
