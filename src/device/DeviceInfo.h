#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace velmorant {

struct OsVersionRecord {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;  // the kernel's patch number
  std::string platform;     // uname sysname
  std::string servicePack;  // uname release text
};

// The processor clock in MHz. Start-up measures it on a thread of its own while
// the window comes up; a reader waits only while that measurement is under way,
// so everything that needs the clock gets the measured value and nothing else
// waits for it. It reads and assigns like the number it holds.
class ClockFrequency {
 public:
  ClockFrequency() = default;
  ClockFrequency(std::int64_t mhz) : value_(mhz) {}  // NOLINT(google-explicit-constructor)
  ClockFrequency(const ClockFrequency& other) : value_(other.Get()) {}
  ClockFrequency& operator=(const ClockFrequency& other) {
    if (this != &other) Publish(other.Get());
    return *this;
  }
  ClockFrequency& operator=(std::int64_t mhz) {
    Publish(mhz);
    return *this;
  }
  // Joins a measurement still under way.
  ~ClockFrequency() {
    if (measurer_.joinable()) measurer_.join();
  }

  operator std::int64_t() const { return Get(); }  // NOLINT(google-explicit-constructor)
  std::int64_t Get() const {
    while (measuring_.load(std::memory_order_acquire)) measuring_.wait(true);
    return value_.load(std::memory_order_acquire);
  }
  bool Measuring() const { return measuring_.load(std::memory_order_acquire); }

  // Runs `measure` on a thread of its own and publishes its result.
  void MeasureInBackground(std::function<std::int64_t()> measure) {
    if (measurer_.joinable()) measurer_.join();
    measuring_.store(true, std::memory_order_release);
    measurer_ = std::thread([this, measure = std::move(measure)] { Publish(measure()); });
  }

 private:
  void Publish(std::int64_t mhz) {
    value_.store(mhz, std::memory_order_release);
    measuring_.store(false, std::memory_order_release);
    measuring_.notify_all();
  }

  std::atomic<std::int64_t> value_{0};
  std::atomic<bool> measuring_{false};
  std::thread measurer_;
};

// Facts about the computer, gathered once before start-up; freq is measured at
// start-up step 10, in the background. Nothing else changes them once worker
// threads run.
struct DeviceInfo {
  std::int32_t ProcessorCount = 0;
  std::int32_t HasSSE = 0;
  std::int32_t HasSSE2 = 0;
  std::int32_t HasHT = 0;
  std::int32_t Has64Bit = 0;
  std::string cpustr;  // at most 99 bytes
  std::int64_t deviceid = 0;
  ClockFrequency freq;  // MHz
  OsVersionRecord OsVersion;
};

}  // namespace velmorant
