#include "prefs/PreferenceMonitor.h"

#include <ctime>

namespace velmorant {

PreferenceMonitor::PreferenceMonitor(const PreferenceStore& store, MonitorParts parts)
    : store_(store),
      parts_(std::move(parts)),
      load_(parts_.procRoot),
      grace_(std::chrono::seconds(10), std::chrono::seconds(30)) {
  thread_ = std::thread([this] { Run(); });
}

PreferenceMonitor::~PreferenceMonitor() {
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
  in.nowSeconds = static_cast<std::int64_t>(std::time(nullptr));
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
    const PauseReason reason = DecidePause(prefs, Observe(prefs));
    const PauseReason before = current_.exchange(reason);
    if ((first || before != reason) && parts_.changed) parts_.changed(reason);
    first = false;
    rounds_.fetch_add(1);
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, parts_.pollInterval, [this] { return ending_ || woken_; });
    if (ending_) return;
    woken_ = false;
  }
}

}  // namespace velmorant
