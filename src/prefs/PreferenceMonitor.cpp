#include "prefs/PreferenceMonitor.h"

#include <algorithm>
#include <chrono>

namespace velmorant {

namespace {

constexpr std::int64_t kLongestClockWait = 24 * 3600;  // seconds

}  // namespace

PreferenceMonitor::PreferenceMonitor(const PreferenceStore& store, MonitorParts parts)
    : store_(store),
      parts_(std::move(parts)),
      load_(parts_.procRoot),
      grace_(std::chrono::seconds(10), std::chrono::seconds(30)) {
  watch_ = store_.Watch([this] { Wake(); });
  thread_ = std::thread([this] { Run(); });
}

PreferenceMonitor::~PreferenceMonitor() {
  store_.Unwatch(watch_);
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PreferenceMonitor::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

std::optional<std::chrono::milliseconds> PreferenceMonitor::ReadIdle() {
  if (idleInUse_ != nullptr) {
    if (auto idle = idleInUse_->IdleTime()) return idle;
    idleInUse_ = nullptr;  // it stopped answering: look again
  }
  for (const std::unique_ptr<IdleSource>& source : parts_.idleSources) {
    if (auto idle = source->IdleTime()) {
      idleInUse_ = source.get();
      toldNoIdleSource_ = false;
      if (parts_.log) parts_.log(0, u"idlesource", source->Name());
      return idle;
    }
  }
  if (!toldNoIdleSource_ && parts_.log) parts_.log(1, u"noidlesource", "");
  toldNoIdleSource_ = true;
  return std::nullopt;
}

PolicyInputs PreferenceMonitor::Observe(const PreferenceValues& prefs) {
  PolicyInputs in;
  // The clock that the wait for a pause's end uses: std::time reads a coarse copy
  // that lags it by up to a tick, so the wait would end before the pause does.
  in.nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  if (prefs.IdleOnly) in.idleTime = ReadIdle();
  if (prefs.NotOnBattery && parts_.battery) in.onBattery = parts_.battery->OnBattery();
  if (prefs.BusyPause) {
    grace_.SetGraces(std::chrono::seconds(prefs.BusyPauseSeconds),
                     std::chrono::seconds(prefs.BusyResumeSeconds));
    const std::vector<pid_t> slaves = parts_.slaves ? parts_.slaves() : std::vector<pid_t>{};
    if (std::optional<double> share = load_.Sample(slaves))
      grace_.Update(*share * 100.0 > prefs.BusyPercent, BusyGrace::Clock::now());
    in.otherProgramsBusy = grace_.Busy();
  } else {
    grace_.Reset();
  }
  return in;
}

void PreferenceMonitor::Run() {
  bool first = true;
  for (;;) {
    const PreferenceValues prefs = store_.Get();
    const PolicyInputs inputs = Observe(prefs);
    const PauseReason reason = DecidePause(prefs, inputs);
    const PauseReason before = current_.exchange(reason);
    if ((first || before != reason) && parts_.changed) parts_.changed(reason);
    first = false;
    rounds_.fetch_add(1);
    std::unique_lock lock(mutex_);
    const auto woken = [this] { return ending_ || woken_; };
    if (DecisionNeedsInputs(prefs)) {
      wake_.wait_for(lock, parts_.pollInterval, woken);
    } else if (const auto change = NextDecisionChange(prefs, inputs.nowSeconds)) {
      // On the wall clock, as the pause's end is kept, so that it ends on time after a
      // suspend or a change of the clock. A far end is looked at once a day.
      const std::int64_t until = std::min(*change, inputs.nowSeconds + kLongestClockWait);
      wake_.wait_until(lock, std::chrono::system_clock::time_point(std::chrono::seconds(until)),
                       woken);
    } else {
      // Nothing can change the decision but a preference (the store's watch wakes
      // the thread), Wake or the end.
      wake_.wait(lock, woken);
    }
    if (ending_) return;
    woken_ = false;
  }
}

}  // namespace velmorant
