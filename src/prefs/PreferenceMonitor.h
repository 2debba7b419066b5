#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "prefs/BatterySource.h"
#include "prefs/CpuLoad.h"
#include "prefs/IdleSource.h"
#include "prefs/PauseReason.h"
#include "prefs/Preferences.h"

namespace velmorant {

// What the monitor watches with: idle sources in order of preference, the battery,
// the /proc directory, the client's computing slaves, and where it reports.
struct MonitorParts {
  std::vector<std::unique_ptr<IdleSource>> idleSources;
  std::unique_ptr<BatterySource> battery;
  std::string procRoot = "/proc";
  std::function<std::vector<pid_t>()> slaves;  // may be empty: no slaves to take out
  // Called on the monitor's thread whenever the decision changes (and once at start).
  std::function<void(PauseReason)> changed;
  // Log lines of the monitor (the source in use, or that there is none), on its thread.
  std::function<void(int level, const std::u16string& key, const std::string& detail)> log;
  std::chrono::milliseconds pollInterval{500};
};

// Watches the desktop, the battery and the processors on a thread of its own and
// weighs them with the preferences. Only the services a preference needs are asked:
// with the defaults it asks nothing and reports None once. It looks again every
// pollInterval only while some input is observed; otherwise it sleeps until a
// preference changes, Wake, or the end of a pause for a while.
class PreferenceMonitor {
 public:
  PreferenceMonitor(const PreferenceStore& store, MonitorParts parts);
  ~PreferenceMonitor();  // ends and joins the thread
  PreferenceMonitor(const PreferenceMonitor&) = delete;
  PreferenceMonitor& operator=(const PreferenceMonitor&) = delete;

  // Weighs again at once (after the user changed a preference or paused).
  void Wake();
  PauseReason Current() const { return current_.load(); }
  // Number of finished rounds (tests wait for one after a change).
  std::uint64_t Rounds() const { return rounds_.load(); }

 private:
  void Run();
  PolicyInputs Observe(const PreferenceValues& prefs);
  std::optional<std::chrono::milliseconds> ReadIdle();

  const PreferenceStore& store_;
  MonitorParts parts_;
  IdleSource* idleInUse_ = nullptr;  // monitor thread only
  bool toldNoIdleSource_ = false;
  OtherProgramsLoad load_;
  BusyGrace grace_;
  std::atomic<PauseReason> current_{PauseReason::None};
  std::atomic<std::uint64_t> rounds_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;   // under mutex_
  bool ending_ = false;  // under mutex_
  int watch_ = -1;       // the store's watch that wakes the thread
  std::thread thread_;
};

}  // namespace velmorant
