// Runs under "taskset -c 0,1": the system mask is 0b0011.

#include <sched.h>

#include "state/ClientState.h"
#include "slave/SlaveTestSupport.h"

namespace velmorant::testing {
namespace {

class SlaveAffinity : public SlaveFixture {};

TEST_F(SlaveAffinity, SlotMaskIsCutToTheSystemMask) {
  cpu_set_t own;
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  // The expected processors below hold only when this process may run on exactly 0 and 1.
  if (CPU_COUNT(&own) != 2 || !CPU_ISSET(0, &own) || !CPU_ISSET(1, &own))
    GTEST_SKIP() << "run under taskset -c 0,1";
  // The slot's mask is ANDed with the system mask 0b0011: 0b0110 leaves 0b0010, processor 1, and
  // 0b0001 stays processor 0.
  struct Case {
    std::uint32_t affinity;
    int bound;  // the one processor the slave runs on
    const char16_t* text;
  } cases[] = {{0b0110, 1, u"CPU1"}, {0b0001, 0, u"CPU0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.affinity);
    ClientDir dir(FakeSlavePath());
    Prepare(dir, 1);
    Client().ProcessorSettings[0].Affinity = c.affinity;
    AddSlot(0);
    ASSERT_EQ(OnLoop([&] { return Controller(0).InitSlave(); }), 0);
    EXPECT_EQ(View(0).TextNow(IDC_AFFINITY), c.text);
    cpu_set_t slave;
    // Asks the kernel for the slave's own mask, so the binding is checked apart from the text
    // shown; the pid is there to use once InitSlave has returned 0.
    ASSERT_EQ(::sched_getaffinity(Controller(0).SlavePid(), sizeof slave, &slave), 0);
    EXPECT_EQ(CPU_COUNT(&slave), 1);
    EXPECT_TRUE(CPU_ISSET(c.bound, &slave));
    Restart();
  }
}

TEST_F(SlaveAffinity, NoCommonProcessorKeepsTheInheritedMaskAndAnEmptyText) {
  cpu_set_t own;
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  if (CPU_COUNT(&own) != 2) GTEST_SKIP() << "run under taskset -c 0,1";
  ClientDir dir(FakeSlavePath());
  Prepare(dir, 1);
  // 0b1100 shares no bit with 0b0011, so the cut mask is 0 and names no processor to bind to.
  Client().ProcessorSettings[0].Affinity = 0b1100;
  AddSlot(0);
  ASSERT_EQ(OnLoop([&] { return Controller(0).InitSlave(); }), 0);
  EXPECT_EQ(View(0).TextNow(IDC_AFFINITY), u"");
  cpu_set_t slave;
  ASSERT_EQ(::sched_getaffinity(Controller(0).SlavePid(), sizeof slave, &slave), 0);
  // The slave still starts, with both processors it inherited from this process.
  EXPECT_EQ(CPU_COUNT(&slave), 2);
}

}  // namespace
}  // namespace velmorant::testing
