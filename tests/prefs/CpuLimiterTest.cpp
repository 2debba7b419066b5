// The CPU limit on a real compute slave: its CPU time over a short window, how long
// it spends stopped, and that it computes and checkpoints on unharmed afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "SlaveHarness.h"
#include "app/ChildProcess.h"
#include "prefs/CpuLimiter.h"
#include "prefs/CpuLoad.h"

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;

char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Acknowledges the slave's messages on a thread of its own, as the client's receiving
// thread does, and keeps the newest checkpoint.
class Receiver {
 public:
  explicit Receiver(SlaveHarness& slave) : slave_(slave), thread_([this] { Run(); }) {}
  ~Receiver() {
    ending_ = true;
    thread_.join();
  }
  int Saves() const { return saves_.load(); }
  std::int64_t LastCheckpoint() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  void Run() {
    while (!ending_) {
      if (auto m = slave_.NextMessage(Millis(50))) {
        if (m->code == MSG_SAVE) {
          std::lock_guard lock(mutex_);
          last_ = m->checkpoint.Current;
          saves_.fetch_add(1);
        }
      }
    }
  }
  SlaveHarness& slave_;
  std::atomic<bool> ending_{false};
  std::atomic<int> saves_{0};
  mutable std::mutex mutex_;
  std::int64_t last_ = 0;
  std::thread thread_;
};

TEST(CpuLimit, HoldsARealSlaveToItsShare) {
  SlaveHarness slave({{"--refresh-ms", "100", "--save-ms", "200", "--keep-priority"}});
  ASSERT_TRUE(slave.WaitReady(Millis(5000)));
  ASSERT_EQ(slave.Command(CMD_BEGINCOMP, Unit(1, 0, 4'000'000'000'000), Millis(2000)), 0);
  Receiver receiver(slave);
  const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));

  for (int limit : {30, 70}) {
    SCOPED_TRACE(limit);
    CpuLimiter limiter([&] { return std::vector<pid_t>{slave.Pid()}; });
    limiter.SetLimit(limit);
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t before = ReadProcessCpuTicks("/proc", slave.Pid()).value();
    int samples = 0, stopped = 0;
    while (std::chrono::steady_clock::now() - start < 3s) {
      stopped += ProcessState(slave.Pid()) == 'T';
      ++samples;
      std::this_thread::sleep_for(7ms);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t after = ReadProcessCpuTicks("/proc", slave.Pid()).value();
    const double share = static_cast<double>(after - before) / ticksPerSecond / wall;
    const double stoppedShare = static_cast<double>(stopped) / samples;
    // Stopped for the rest of each period; never above its share, however idle the
    // machine (a busy machine may give it less).
    EXPECT_NEAR(stoppedShare, 1.0 - limit / 100.0, 0.12);
    EXPECT_LE(share, limit / 100.0 + 0.1);
  }
  // The limiter has gone: the slave runs, and goes on checkpointing.
  EXPECT_NE(ProcessState(slave.Pid()), 'T');
  const int saves = receiver.Saves();
  const std::int64_t reached = receiver.LastCheckpoint();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (receiver.Saves() < saves + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_GE(receiver.Saves(), saves + 2);
  EXPECT_GT(receiver.LastCheckpoint(), reached);
  EXPECT_EQ(slave.Command(CMD_STOPCOMP, Unit(1, 0, 1), Millis(2000)), 0);
}

TEST(CpuLimit, StoppedSlavesAreContinuedWhenHeldAndWhenTheLimiterEnds) {
  SlaveHarness slave({{"--keep-priority"}});
  ASSERT_TRUE(slave.WaitReady(Millis(5000)));
  ASSERT_EQ(slave.Command(CMD_BEGINCOMP, Unit(1, 0, 4'000'000'000'000), Millis(2000)), 0);
  Receiver receiver(slave);
  {
    CpuLimiter limiter([&] { return std::vector<pid_t>{slave.Pid()}; });
    limiter.SetLimit(5);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (ProcessState(slave.Pid()) != 'T' && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(ProcessState(slave.Pid()), 'T');
    // Held, it continues the slave before it returns and stops it no more.
    limiter.Hold(true);
    EXPECT_NE(ProcessState(slave.Pid()), 'T');
    for (int i = 0; i < 60; ++i) {
      ASSERT_NE(ProcessState(slave.Pid()), 'T');
      std::this_thread::sleep_for(10ms);
    }
    limiter.Hold(false);
    const auto again = std::chrono::steady_clock::now() + 3s;
    while (ProcessState(slave.Pid()) != 'T' && std::chrono::steady_clock::now() < again)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(ProcessState(slave.Pid()), 'T');
  }  // ends in the middle of a stop
  EXPECT_NE(ProcessState(slave.Pid()), 'T');
  // A limit of 100 % leaves the slave alone.
  CpuLimiter unlimited([&] { return std::vector<pid_t>{slave.Pid()}; });
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(ProcessState(slave.Pid()), 'T');
    std::this_thread::sleep_for(10ms);
  }
}

TEST(CpuLimit, WithNothingToLimitItSleepsUntilTold) {
  std::atomic<int> asked{0};
  std::atomic<pid_t> limiting{0};
  CpuLimiter limiter([&] {
    limiting = static_cast<pid_t>(::gettid());  // asked on the limiter's own thread
    ++asked;
    return std::vector<pid_t>{};
  });
  // A period at 50 % names the thread; back at 100 % it ends the period and waits.
  limiter.SetLimit(50);
  const auto named = std::chrono::steady_clock::now() + 10s;
  while (asked.load() == 0 && std::chrono::steady_clock::now() < named)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(asked.load(), 0);
  limiter.SetLimit(100);
  std::this_thread::sleep_for(CpuLimiter::kPeriod);
  const int askedBefore = asked.load();

  // At 100 %, and then held: a second and a half each without a wake-up (a wait of
  // 200 ms at a time would wake it 7 times).
  const long unlimited = ThreadSleeps(limiting);
  ASSERT_GE(unlimited, 0);
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(ThreadSleeps(limiting) - unlimited, 2);
  EXPECT_EQ(asked.load(), askedBefore);

  limiter.Hold(true);
  limiter.SetLimit(50);
  const long held = ThreadSleeps(limiting);
  std::this_thread::sleep_for(1500ms);
  // The wake-ups of Hold and SetLimit may fall in here.
  EXPECT_LE(ThreadSleeps(limiting) - held, 3);
  EXPECT_EQ(asked.load(), askedBefore);

  // Let go at 50 %: it goes back to work and asks for the slaves.
  limiter.Hold(false);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (asked.load() == askedBefore && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_GT(asked.load(), askedBefore);
}

}  // namespace
}  // namespace velmorant::testing
