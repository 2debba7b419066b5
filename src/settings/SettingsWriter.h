#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace velmorant {

// Writes config.ini on a thread of its own, so that no change of a setting makes the
// window wait for the disk. Each request is served by one write of the values as they
// are when it runs, so the latest values always win and a burst of requests costs one
// write; a file that would not change is not written. While one writer exists,
// SaveSettingsSoon and SaveSettingsWithin go through it.
class SettingsWriter {
 public:
  using Clock = std::chrono::steady_clock;

  SettingsWriter();
  // Serves a request still pending, then ends and joins the thread.
  ~SettingsWriter();
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;

  void Request();
  // A write that may wait up to `delay`, so that figures changing every few seconds
  // cost one write in that time; a request without delay, Flush and the end serve it
  // at once.
  void RequestWithin(std::chrono::milliseconds delay);
  // Waits until every request made so far has been served (tests, and an owner
  // that must know the file is current).
  void Flush();
  // Writes done so far (tests).
  unsigned long long Writes() const;

 private:
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  unsigned long long requested_ = 0;
  unsigned long long served_ = 0;
  std::optional<Clock::time_point> due_;  // the earliest waiting delayed request
  unsigned long long writes_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmorant
