// A slave that never reports ready: the launch gives up after its full 20 seconds.

#include <signal.h>

#include <chrono>

#include "state/ClientState.h"
#include "slave/SlaveTestSupport.h"

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;

class SlaveReadyTimeout : public SlaveFixture {};

TEST_F(SlaveReadyTimeout, NoReadySignalGivesFiveAfterTwentySeconds) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("ready=0\n");
  Prepare(dir, 1);
  AddSlot(0);
  const auto start = std::chrono::steady_clock::now();
  OnLoop([&] { Controller(0).OnTimer(0); });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 19900ms);
  EXPECT_LT(waited, 25s);
  EXPECT_EQ(State(0), Uninitialized);
  EXPECT_EQ(View(0).CaptionNow(), u"en-initfailed");
  EXPECT_FALSE(View(0).EnabledNow());
  // The slave still runs and its exit thread still watches it: the slot launches nothing
  // else meanwhile, and its end is noticed.
  const pid_t pid = Controller(0).SlavePid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_EQ(OnLoop([&] { return Controller(0).InitSlave(); }), -1);
  dir.Configure("");  // the next slave reports ready
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return Controller(0).SlavePid() == -1; }));
  EXPECT_TRUE(WaitUntil([&] { return SlaveStarts(dir).size() == 2; }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return State(0) != Uninitialized; }, 5s));
}

}  // namespace
}  // namespace velmorant::testing
