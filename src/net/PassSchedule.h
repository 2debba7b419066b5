#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace velmorant {

// The time as the server threads see it; tests give their own.
class PassClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~PassClock() = default;
  virtual TimePoint Now() const = 0;
};
// The steady clock of the process.
const PassClock& SteadyPassClock();

// How one server thread spaces its automatic passes.
struct BackoffPolicy {
  std::chrono::milliseconds first{0};       // the pause after the first failed pass
  std::chrono::milliseconds longest{0};     // no pause is longer
  std::chrono::milliseconds afterEmpty{0};  // after a pass that brought nothing
};
// The policy of the settings ([Network]); the upload thread takes no pause after an
// empty pass, since it only ever asks when it has a result to deliver.
BackoffPolicy DownloadBackoffFromSettings();
BackoffPolicy UploadBackoffFromSettings();

enum class PassOutcome {
  Skipped,  // nothing was asked of the server
  Brought,  // the server gave or took at least one unit
  Empty,    // the server answered, but gave or took nothing
  Failed,   // the pass ended on network failures or answers that make no sense
};

// When the next automatic pass may start. Consecutive failed passes wait twice as long
// each time, from `first` up to `longest`, each pause drawn at random from its upper
// half so that clients that lost the server together do not come back together; a
// pass that brought something ends the back-off. Asked-for passes (Download Now,
// Upload Now) ignore the schedule but still tell it how they ended.
class PassSchedule {
 public:
  // `random` gives numbers in [0, 1).
  PassSchedule(const PassClock& clock, std::function<double()> random);

  void Ended(PassOutcome outcome, const BackoffPolicy& policy);
  PassClock::TimePoint NotBefore() const { return notBefore_; }
  // The pause that the last Ended set (0 when none).
  std::chrono::milliseconds Pause() const { return pause_; }
  int ConsecutiveFailures() const { return failures_; }

 private:
  const PassClock& clock_;
  std::function<double()> random_;
  PassClock::TimePoint notBefore_{};
  std::chrono::milliseconds pause_{0};
  int failures_ = 0;
};

// A random source for the jitter, seeded once per thread.
std::function<double()> JitterSource();

}  // namespace velmorant
