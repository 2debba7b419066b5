#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

// All processors' time in clock ticks, from the "cpu" line of /proc/stat.
struct SystemCpuTimes {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;  // idle and waiting for I/O
};

// `procRoot` is "/proc" in the client; tests point it at files of their own.
std::optional<SystemCpuTimes> ReadSystemCpuTimes(const std::string& procRoot);
// User plus system ticks of one process (/proc/<pid>/stat).
std::optional<std::uint64_t> ReadProcessCpuTicks(const std::string& procRoot, pid_t pid);

// The share of all processors that programs other than the client's slaves used
// since the previous sample, 0..1. The slaves' own ticks are taken out; a slave seen
// for the first time counts from its first sample on.
class OtherProgramsLoad {
 public:
  explicit OtherProgramsLoad(std::string procRoot = "/proc");
  // Nothing on the first call or when /proc/stat cannot be read.
  std::optional<double> Sample(const std::vector<pid_t>& slaves);

 private:
  std::string procRoot_;
  std::optional<SystemCpuTimes> last_;
  std::map<pid_t, std::uint64_t> slaveTicks_;
};

// Turns "above the limit" samples into a steady busy state: busy once the load has
// stayed above the limit for the pause grace, not busy again once it has stayed at
// or below it for the resume grace, so that a short burst changes nothing.
class BusyGrace {
 public:
  using Clock = std::chrono::steady_clock;
  BusyGrace(std::chrono::milliseconds pauseGrace, std::chrono::milliseconds resumeGrace);
  void SetGraces(std::chrono::milliseconds pauseGrace, std::chrono::milliseconds resumeGrace);
  bool Update(bool aboveLimit, Clock::time_point now);
  bool Busy() const { return busy_; }
  void Reset();

 private:
  std::chrono::milliseconds pauseGrace_;
  std::chrono::milliseconds resumeGrace_;
  bool busy_ = false;
  std::optional<Clock::time_point> changeSince_;  // since when the samples disagree with busy_
};

}  // namespace velmorant
