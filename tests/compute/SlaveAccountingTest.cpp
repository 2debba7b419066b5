// The processor time a slave reports for a unit, against the kernel's own count
// of the slave process's processor time over the same unit.

#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>

#include <cstdint>
#include <optional>

#include "SlaveHarness.h"

namespace velmorant::testing {
namespace {

// The kernel's processor time of another process, in the channel's 100 ns units.
std::optional<std::int64_t> ProcessCpu(pid_t pid) {
  clockid_t clock{};
  if (::clock_getcpuclockid(pid, &clock) != 0) return std::nullopt;
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return std::nullopt;
  return static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

int FirstAllowedProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  ::sched_getaffinity(0, sizeof set, &set);
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) return i;
  return 0;
}

// On one processor the compute thread, once woken, runs before the control
// thread gets it back; a start read after waking it misses that first slice.
// Short units show it most: the slice is a large share of them.
TEST(SlaveAccounting, ReportedTimeCoversTheWholeUnit) {
  struct Case {
    std::int64_t param, from, to, carried;
  } cases[] = {
      {1, 0, 100'000'000, 0},
      {2, 1'000'000'000, 1'080'000'000, 7'000'000},
      {0, 0, 150'000'000, 0},
  };
  HarnessOptions options;
  options.cpu = FirstAllowedProcessor();
  options.arguments = {"--keep-priority"};
  SlaveHarness slave(options);
  ASSERT_TRUE(slave.WaitReady(Millis(5000)));
  // Each unit a few times: whether the compute thread wins the processor at once
  // is up to the scheduler.
  for (int round = 0; round < 8; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "Param " << c.param << ", round " << round);
      WorkUnitValues unit = Unit(c.param, c.from, c.to);
      unit.CpuTime = c.carried;
      const std::optional<std::int64_t> before = ProcessCpu(slave.Pid());
      ASSERT_TRUE(before);
      ASSERT_EQ(slave.Command(CMD_BEGINCOMP, unit, Millis(2000)), 0);
      std::optional<SlaveMessage> final;
      while (!final) {
        const auto m = slave.NextMessage(Millis(20000));
        ASSERT_TRUE(m);
        ASSERT_NE(m->code, MSG_ERROR);
        if (m->code == MSG_FINISH) final = m;
      }
      const std::optional<std::int64_t> after = ProcessCpu(slave.Pid());
      ASSERT_TRUE(after);
      const std::int64_t spent = *after - *before;
      const std::int64_t reported = final->final.CpuTime - c.carried;
      ASSERT_GT(spent, 0);
      // Never more than the process spent; short of it only by the control
      // thread's own few hundred microseconds around the unit.
      EXPECT_LE(reported, spent);
      EXPECT_GE(reported, spent - 10'000 - spent / 50)
          << "reported " << reported << " of " << spent;
    }
  }
}

}  // namespace
}  // namespace velmorant::testing
