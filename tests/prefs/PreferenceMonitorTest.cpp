// The monitor weighs live fake desktop services with the preferences: the source it
// picks and logs, idle and input, battery, no service at all, and the pause.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "prefs/FakeDesktop.h"
#include "prefs/LogindIdleSource.h"
#include "prefs/MutterIdleSource.h"
#include "prefs/PreferenceMonitor.h"
#include "prefs/PrivateBus.h"
#include "prefs/ScreenSaverIdleSource.h"
#include "prefs/UPowerBatterySource.h"

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// What the monitor reported, kept apart from the monitor itself.
struct Ledger {
  std::mutex mutex;
  std::vector<PauseReason> changes;
  std::vector<std::pair<std::u16string, std::string>> lines;
  PauseReason Last() {
    std::lock_guard lock(mutex);
    return changes.empty() ? PauseReason::None : changes.back();
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return changes.size();
  }
  std::vector<std::pair<std::u16string, std::string>> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

class Monitoring : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus_.Address().isEmpty()); }

  MonitorParts Parts() {
    MonitorParts parts;
    parts.idleSources.push_back(std::make_unique<MutterIdleSource>(bus_.Connect("m")));
    parts.idleSources.push_back(std::make_unique<ScreenSaverIdleSource>(bus_.Connect("s")));
    parts.idleSources.push_back(std::make_unique<LogindIdleSource>(bus_.Connect("l")));
    parts.battery = std::make_unique<UPowerBatterySource>(bus_.Connect("u"));
    parts.changed = [this](PauseReason r) {
      std::lock_guard lock(ledger_.mutex);
      ledger_.changes.push_back(r);
    };
    parts.log = [this](int, const std::u16string& key, const std::string& detail) {
      std::lock_guard lock(ledger_.mutex);
      ledger_.lines.emplace_back(key, detail);
    };
    parts.pollInterval = 100ms;
    return parts;
  }
  // Waits for a full round that began after now: the second round to end from now
  // began after the first had ended. A monitor that observes nothing sleeps after a
  // round, so each of the two is asked for.
  void Settle(PreferenceMonitor& monitor) {
    const std::uint64_t r = monitor.Rounds();
    monitor.Wake();
    ASSERT_TRUE(Eventually([&] { return monitor.Rounds() >= r + 1; }));
    monitor.Wake();
    ASSERT_TRUE(Eventually([&] { return monitor.Rounds() >= r + 2; }));
  }

  PrivateBus bus_;
  PreferenceStore store_;
  Ledger ledger_;
};

TEST_F(Monitoring, IdleOnlyFollowsInputAndNamesItsSource) {
  struct Case {
    unsigned services;
    const char* logged;
  };
  // The first source that answers wins, in the order GNOME, ScreenSaver, logind.
  const Case cases[] = {
      {kMutter | kScreenSaver, "org.gnome.Mutter.IdleMonitor"},
      {kScreenSaver, "org.freedesktop.ScreenSaver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    FakeDesktop desktop(bus_.Address(), c.services);
    ASSERT_TRUE(desktop.Serving());
    desktop.State().idleMs = 0;
    PreferenceValues prefs;
    prefs.IdleOnly = true;
    prefs.IdleMinutes = 2;
    store_.Set(prefs);
    ledger_.changes.clear();
    ledger_.lines.clear();
    PreferenceMonitor monitor(store_, Parts());
    EXPECT_TRUE(Eventually([&] { return monitor.Current() == PauseReason::ComputerInUse; }));
    desktop.State().idleMs = 3 * 60 * 1000;  // the session went idle
    EXPECT_TRUE(Eventually([&] { return ledger_.Last() == PauseReason::None; }));
    desktop.State().idleMs = 20;  // input
    EXPECT_TRUE(Eventually([&] { return ledger_.Last() == PauseReason::ComputerInUse; }));
    const auto lines = ledger_.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().first, u"idlesource");
    EXPECT_EQ(lines.front().second, c.logged);
  }
}

TEST_F(Monitoring, LogindHintWhenItIsTheOnlySource) {
  FakeDesktop desktop(bus_.Address(), kLogind);
  PreferenceValues prefs;
  prefs.IdleOnly = true;
  prefs.IdleMinutes = 1;
  store_.Set(prefs);
  PreferenceMonitor monitor(store_, Parts());
  EXPECT_TRUE(Eventually([&] { return monitor.Current() == PauseReason::ComputerInUse; }));
  const auto now = std::chrono::system_clock::now() - 5min;
  desktop.State().idleSinceUs =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  desktop.State().idleHint = true;
  EXPECT_TRUE(Eventually([&] { return monitor.Current() == PauseReason::None; }));
  EXPECT_EQ(ledger_.Lines().front().second, "org.freedesktop.login1 IdleHint");
}

TEST_F(Monitoring, WithoutAnyServiceItSaysSoAndComputes) {
  PreferenceValues prefs;
  prefs.IdleOnly = true;
  prefs.NotOnBattery = true;
  store_.Set(prefs);
  PreferenceMonitor monitor(store_, Parts());
  Settle(monitor);
  Settle(monitor);
  EXPECT_EQ(monitor.Current(), PauseReason::None);
  const auto lines = ledger_.Lines();
  ASSERT_EQ(lines.size(), 1u);  // said once, not at every round
  EXPECT_EQ(lines[0].first, u"noidlesource");
}

TEST_F(Monitoring, BatteryPausesOnlyWithTheRuleOnAndABattery) {
  FakeDesktop desktop(bus_.Address(), kUPower);
  desktop.State().onBattery = true;
  store_.Set(PreferenceValues{});
  PreferenceMonitor monitor(store_, Parts());
  Settle(monitor);
  EXPECT_EQ(monitor.Current(), PauseReason::None);  // the rule is off

  PreferenceValues prefs;
  prefs.NotOnBattery = true;
  store_.Set(prefs);
  Settle(monitor);
  EXPECT_EQ(monitor.Current(), PauseReason::OnBattery);
  desktop.State().onBattery = false;  // plugged in
  EXPECT_TRUE(Eventually([&] { return monitor.Current() == PauseReason::None; }));
  desktop.State().hasBattery = false;
  desktop.State().onBattery = true;
  Settle(monitor);
  EXPECT_EQ(monitor.Current(), PauseReason::None);
}

TEST_F(Monitoring, UserPauseIsReportedAtOnceAndWins) {
  FakeDesktop desktop(bus_.Address(), kMutter);
  desktop.State().idleMs = 60 * 60 * 1000;
  PreferenceValues prefs;
  prefs.IdleOnly = true;
  store_.Set(prefs);
  PreferenceMonitor monitor(store_, Parts());
  Settle(monitor);
  EXPECT_EQ(monitor.Current(), PauseReason::None);
  PauseComputingFor(store_, std::time(nullptr), kPauseHourSeconds);
  Settle(monitor);
  EXPECT_EQ(monitor.Current(), PauseReason::UserUntil);
  ResumeComputing(store_);
  Settle(monitor);
  EXPECT_EQ(monitor.Current(), PauseReason::None);
  // Each change was reported once: None at start, the pause, the resume.
  EXPECT_EQ(ledger_.Count(), 3u);
}

TEST_F(Monitoring, WithNothingToObserveItSleepsUntilAChangeOrThePausesEnd) {
  store_.Set(PreferenceValues{});
  MonitorParts parts = Parts();
  parts.pollInterval = 10ms;  // a poll would show as a hundred rounds a second
  PreferenceMonitor monitor(store_, std::move(parts));
  ASSERT_TRUE(Eventually([&] { return monitor.Rounds() >= 1; }));
  std::uint64_t start = monitor.Rounds();
  std::this_thread::sleep_for(1s);
  EXPECT_LE(monitor.Rounds() - start, 1u);
  EXPECT_EQ(monitor.Current(), PauseReason::None);

  // A change of the preferences is weighed without a Wake: the store tells the monitor.
  PauseComputing(store_);
  EXPECT_TRUE(Eventually([&] { return monitor.Current() == PauseReason::User; }));
  ResumeComputing(store_);
  EXPECT_TRUE(Eventually([&] { return monitor.Current() == PauseReason::None; }));

  // A pause for two seconds ends by itself, after one round for its start and about
  // one for its end.
  start = monitor.Rounds();
  PauseComputingFor(store_, std::time(nullptr), 2);
  EXPECT_TRUE(Eventually([&] { return ledger_.Last() == PauseReason::UserUntil; }));
  EXPECT_TRUE(Eventually([&] { return monitor.Current() == PauseReason::None; }));
  EXPECT_LE(monitor.Rounds() - start, 4u);

  // Wake still weighs again at once.
  start = monitor.Rounds();
  monitor.Wake();
  EXPECT_TRUE(Eventually([&] { return monitor.Rounds() > start; }));

  // With an input observed, the load of the other programs, it looks at every interval.
  PreferenceValues busy;
  busy.BusyPause = true;
  store_.Set(busy);
  start = monitor.Rounds();
  EXPECT_TRUE(Eventually([&] { return monitor.Rounds() >= start + 20; }));
}

TEST_F(Monitoring, OtherProgramsBusyFromProcStatWithoutTheSlaves) {
  char pattern[] = "/tmp/vm-procmon-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/77");
  // A writer that plays the kernel: every 20 ms 100 ticks pass, `busyShare` of them
  // busy, and the slave (pid 77) uses `slaveShare` of them.
  std::atomic<int> busyShare{90}, slaveShare{0};
  std::atomic<bool> ending{false};
  std::thread kernel([&] {
    std::uint64_t busy = 0, idle = 0, slave = 0;
    while (!ending) {
      busy += busyShare;
      idle += 100 - busyShare;
      slave += slaveShare;
      std::ofstream(root + "/stat.new") << "cpu  " << busy << " 0 0 " << idle << " 0 0 0 0 0 0\n";
      std::filesystem::rename(root + "/stat.new", root + "/stat");
      std::ofstream(root + "/77/stat.new")
          << "77 (Velmorant Core) R 1 1 1 0 -1 0 0 0 0 0 " << slave << " 0 0 0 39 19 1 0\n";
      std::filesystem::rename(root + "/77/stat.new", root + "/77/stat");
      std::this_thread::sleep_for(20ms);
    }
  });
  PreferenceValues prefs;
  prefs.BusyPause = true;
  prefs.BusyPercent = 50;
  prefs.BusyPauseSeconds = 0;
  prefs.BusyResumeSeconds = 0;
  store_.Set(prefs);
  MonitorParts parts = Parts();
  parts.procRoot = root;
  parts.slaves = [] { return std::vector<pid_t>{77}; };
  {
    PreferenceMonitor monitor(store_, std::move(parts));
    EXPECT_TRUE(Eventually([&] { return monitor.Current() == PauseReason::OtherProgramsBusy; }));
    // The same load, but it is the client's own slave: not busy.
    slaveShare = 85;
    EXPECT_TRUE(Eventually([&] { return monitor.Current() == PauseReason::None; }));
    slaveShare = 0;
    busyShare = 20;
    Settle(monitor);
    Settle(monitor);
    EXPECT_EQ(monitor.Current(), PauseReason::None);
  }
  ending = true;
  kernel.join();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace velmorant::testing
