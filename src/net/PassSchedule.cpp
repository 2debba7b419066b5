/*
 * Works out the earliest time of a server thread's next automatic pass from how the last one
 * ended. The settings are turned into a BackoffPolicy, and Ended combines it with the count of
 * consecutive failures and a random draw to move notBefore_.
 */
#include "net/PassSchedule.h"

#include <algorithm>
#include <random>

#include "state/ClientState.h"

namespace velmorant {

namespace {

class SteadyClock final : public PassClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

// Negative settings count as 0; the 64-bit factor keeps large values from overflowing.
std::chrono::milliseconds Seconds(const std::atomic<std::int32_t>& value) {
  return std::chrono::milliseconds(1000LL * std::max(0, value.load()));
}

}  // namespace

const PassClock& SteadyPassClock() {
  static const SteadyClock clock;
  return clock;
}

BackoffPolicy DownloadBackoffFromSettings() {
  const ClientState& c = Client();
  return {Seconds(c.BackoffFirst), Seconds(c.BackoffLongest), Seconds(c.EmptyPassPause)};
}

BackoffPolicy UploadBackoffFromSettings() {
  const ClientState& c = Client();
  return {Seconds(c.BackoffFirst), Seconds(c.BackoffLongest), std::chrono::milliseconds(0)};
}

PassSchedule::PassSchedule(const PassClock& clock, std::function<double()> random)
    : clock_(clock), random_(std::move(random)), notBefore_(clock.Now()) {}

void PassSchedule::Ended(PassOutcome outcome, const BackoffPolicy& policy) {
  using std::chrono::milliseconds;
  switch (outcome) {
    case PassOutcome::Skipped:
      return;  // nothing was asked, so nothing is learnt
    case PassOutcome::Brought:
      failures_ = 0;
      pause_ = milliseconds(0);
      break;
    case PassOutcome::Empty:
      failures_ = 0;
      pause_ = policy.afterEmpty;
      break;
    case PassOutcome::Failed: {
      // The cap bounds the doubling loop even when first is 0 and the ceiling never grows.
      if (failures_ < 62) ++failures_;
      // The ceiling doubles with each failure: 2, 4, 8 ... times the first pause, up to
      // the longest; the pause lies in its upper half, never below the first.
      const long long first = static_cast<long long>(policy.first.count());
      // A longest below first is raised to first, which also keeps the clamp's bounds in order.
      const long long longest = std::max(first, static_cast<long long>(policy.longest.count()));
      long long ceiling = first;
      for (int i = 0; i < failures_ && ceiling < longest; ++i) ceiling *= 2;
      ceiling = std::min(ceiling, longest);
      double u = random_ ? random_() : 0.0;
      u = std::clamp(u, 0.0, 1.0);
      // With first 60 s and longest 3600 s, the third failure gives a ceiling of 480 s, and u =
      // 0.5 draws 360 s. With longest 90 s, u = 0 draws 45 s, which the clamp lifts to 60 s.
      const auto drawn = static_cast<long long>(static_cast<double>(ceiling) * (0.5 + 0.5 * u));
      pause_ = milliseconds(std::clamp(drawn, first, longest));
      break;
    }
  }
  // The pause counts from the end of the pass, not its start.
  notBefore_ = clock_.Now() + pause_;
}

std::function<double()> JitterSource() {
  // Shared, so that copies of the returned function advance one engine instead of repeating the
  // same numbers.
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace velmorant
