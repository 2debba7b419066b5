// Other programs' share of the processors from /proc-shaped files in a temporary
// directory, and the grace periods that keep a short burst from pausing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "prefs/CpuLoad.h"

namespace velmorant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProcFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vm-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  // user nice system idle iowait irq softirq steal
  void System(std::uint64_t user, std::uint64_t idle, std::uint64_t iowait = 0) {
    std::ofstream(root_ + "/stat") << "cpu  " << user << " 0 0 " << idle << " " << iowait
                                   << " 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 1\n";
  }
  void Process(pid_t pid, std::uint64_t utime, std::uint64_t stime) {
    fs::create_directories(root_ + "/" + std::to_string(pid));
    std::ofstream(root_ + "/" + std::to_string(pid) + "/stat")
        << pid << " (Velmorant Core) S 1 2 3 4 5 6 7 8 9 10 " << utime << " " << stime
        << " 0 0 39 19 1 0 100 0 0\n";
  }
  std::string root_;
};

TEST_F(ProcFiles, ReadsTheFilesAsTheKernelWritesThem) {
  System(100, 300, 50);
  const auto t = ReadSystemCpuTimes(root_);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->total, 450u);
  EXPECT_EQ(t->idle, 350u);
  Process(42, 70, 5);
  EXPECT_EQ(ReadProcessCpuTicks(root_, 42), std::optional<std::uint64_t>(75));
  EXPECT_FALSE(ReadProcessCpuTicks(root_, 43).has_value());
  // The real files parse too; this process has used some time.
  EXPECT_TRUE(ReadSystemCpuTimes("/proc").has_value());
  EXPECT_TRUE(ReadProcessCpuTicks("/proc", ::getpid()).has_value());
}

TEST_F(ProcFiles, TheClientsOwnSlavesAreNotCounted) {
  OtherProgramsLoad load(root_);
  System(0, 1000);
  Process(7, 0, 0);
  EXPECT_FALSE(load.Sample({7}).has_value());  // the first sample only sets the start
  // 1000 ticks pass: 800 busy, of which the slave used 600.
  System(800, 1200);
  Process(7, 500, 100);
  EXPECT_NEAR(load.Sample({7}).value(), 0.2, 1e-9);
  // Without the slave listed the same ticks count as other programs'.
  System(1600, 1400);
  Process(7, 1000, 200);
  EXPECT_NEAR(load.Sample({}).value(), 0.8, 1e-9);
  // A slave seen for the first time counts from now on.
  System(2400, 1600);
  Process(8, 5000, 0);
  Process(7, 1600, 200);
  EXPECT_NEAR(load.Sample({7, 8}).value(), 0.8, 1e-9);
}

TEST(BusyGraceTest, ShortBurstsChangeNothingLongOnesDo) {
  using Clock = BusyGrace::Clock;
  const Clock::time_point t0{};
  BusyGrace grace(10s, 30s);
  struct Step {
    std::chrono::seconds at;
    bool above;
    bool busy;
  };
  const Step steps[] = {
      {0s, true, false},  {9s, true, false},  {10s, false, false},  // a 10-second burst
      {11s, true, false}, {20s, true, false}, {21s, true, true},    // held for 10 s
      {22s, false, true}, {40s, false, true}, {41s, true, true},    // a dip of 19 s
      {42s, false, true}, {71s, false, true}, {72s, false, false},  // quiet for 30 s
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(grace.Update(s.above, t0 + s.at), s.busy);
  }
}

}  // namespace
}  // namespace velmorant
