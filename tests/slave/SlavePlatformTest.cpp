// The operating-system pieces under the slave channel: eventfd events, the shared
// block, and the start-gated child process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/EventFd.h"
#include "platform/SharedMapping.h"
#include "platform/SlaveProcess.h"

namespace velmorant {
namespace {

using namespace std::chrono_literals;

// Each Wait here names no peer (-1) and a timeout of 0, so it only polls and returns at once.
TEST(EventFd, AutomaticConsumesManualStays) {
  EventFd e = EventFd::Create();
  ASSERT_TRUE(e.Valid());
  EXPECT_EQ(e.Wait(EventReset::Automatic, -1, 0), EventWait::Timeout);
  e.Set();
  e.Set();  // two sets before a wait still wake one wait: it is an event, not a count
  EXPECT_EQ(e.Wait(EventReset::Automatic, -1, 0), EventWait::Signalled);
  EXPECT_EQ(e.Wait(EventReset::Automatic, -1, 0), EventWait::Timeout);

  // One Set serves both Manual waits because they leave the event set, and IsSet still sees it
  // afterwards.
  e.Set();
  EXPECT_EQ(e.Wait(EventReset::Manual, -1, 0), EventWait::Signalled);
  EXPECT_EQ(e.Wait(EventReset::Manual, -1, 0), EventWait::Signalled);
  EXPECT_TRUE(e.IsSet());
}

TEST(EventFd, PeerEndEndsTheWaitButASetEventWins) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  UniqueFd readEnd(p[0]);
  EventFd e = EventFd::Create();
  // The thread closes the only write end, which is what hangs up the pipe; readEnd owns just the
  // other side.
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    ::close(p[1]);  // the read end turns readable (hang-up), like a pidfd at exit
  });
  const auto start = std::chrono::steady_clock::now();
  // Nothing has set the event yet and the timeout is unlimited, so only the hang-up can end this
  // wait.
  EXPECT_EQ(e.Wait(EventReset::Automatic, readEnd.Get(), -1), EventWait::PeerEnded);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  closer.join();
  // The pipe stays hung up, so both descriptors are ready now and the result shows which one Wait
  // prefers.
  e.Set();
  EXPECT_EQ(e.Wait(EventReset::Automatic, readEnd.Get(), -1), EventWait::Signalled);
}

TEST(EventFd, OneSetWakesOneOfTwoAutomaticWaiters) {
  EventFd e = EventFd::Create();
  std::atomic<int> woken{0};
  auto waiter = [&] {
    // The 500 ms limit lets the waiter that gets nothing time out, so both joins return.
    if (e.Wait(EventReset::Automatic, -1, 500) == EventWait::Signalled) ++woken;
  };
  std::thread a(waiter), b(waiter);
  // Gives both threads time to block in Wait. A late one does not change the count: the first
  // waiter has consumed the event by then, or the late one finds it still set.
  std::this_thread::sleep_for(50ms);
  e.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(SharedMapping, TwoViewsOfOneBlock) {
  SharedMapping a;
  ASSERT_TRUE(a.Create(296));
  ASSERT_TRUE(a.Map());
  EXPECT_EQ(::fcntl(a.Fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  const auto* bytes = static_cast<const unsigned char*>(a.Data());
  for (int i = 0; i < 296; ++i) ASSERT_EQ(bytes[i], 0) << i;
  SharedMapping b;
  // The duplicate refers to the same block under a descriptor of its own, so a and b are separate
  // mappings of shared memory.
  b.Adopt(::fcntl(a.Fd(), F_DUPFD_CLOEXEC, 0), 296);
  ASSERT_TRUE(b.Map());
  std::memcpy(a.Data(), "velmorant", 9);
  EXPECT_EQ(std::memcmp(b.Data(), "velmorant", 9), 0);
  // A mapping with neither Create nor Adopt behind it must refuse to map.
  SharedMapping none;
  EXPECT_FALSE(none.Map());
}

// Gives each test a marker file that its child creates if the program really runs. Process id and
// test name keep parallel runs apart, and SetUp also removes a leftover from an earlier run.
class SlaveProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    marker_ = std::filesystem::temp_directory_path() /
              ("vm-gate-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove(marker_);
  }
  void TearDown() override { std::filesystem::remove(marker_); }
  std::filesystem::path marker_;
};

TEST_F(SlaveProcessTest, ProgramRunsOnlyOnceTheGateOpens) {
  SlaveProcess p;
  ASSERT_TRUE(p.Spawn("/bin/sh", {"-c", "touch '" + marker_.string() + "'; exit 7"}, {}));
  // An ungated shell would have touched the marker well within this time.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(marker_));
  EXPECT_FALSE(p.HasEnded());
  ASSERT_TRUE(p.OpenGate());
  EXPECT_EQ(p.WaitForExit(), 7);
  EXPECT_TRUE(std::filesystem::exists(marker_));
}

TEST_F(SlaveProcessTest, AbandonedAtTheGateNeverRunsAndLeavesNoZombie) {
  pid_t pid;
  {
    SlaveProcess p;
    ASSERT_TRUE(p.Spawn("/bin/sh", {"-c", "touch '" + marker_.string() + "'"}, {}));
    // The pid is saved because p is destroyed at the end of the block, with its gate never opened.
    pid = p.Pid();
  }
  EXPECT_FALSE(std::filesystem::exists(marker_));
  // -1 means the process is no longer a child of this one; a child still running would give 0, a
  // zombie its pid.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // already reaped
}

TEST_F(SlaveProcessTest, MissingProgramFailsAtSpawn) {
  SlaveProcess p;
  // The failure must show here already, without the gate being opened.
  EXPECT_FALSE(p.Spawn("/nonexistent/Velmorant Core", {"3"}, {}));
}

TEST_F(SlaveProcessTest, KeepsOnlyTheNamedDescriptors) {
  EventFd kept = EventFd::Create();
  EventFd other = EventFd::Create();
  const int leaked = ::eventfd(0, 0);  // opened by "other code" without close-on-exec
  ASSERT_GE(leaked, 0);
  // Each check has its own exit code, so a failure tells which descriptor was wrong: 1 for kept
  // missing, 2 for other present, 3 for leaked present.
  const std::string script = "[ -e /proc/self/fd/" + std::to_string(kept.Fd()) + " ] || exit 1; " +
                             "[ -e /proc/self/fd/" + std::to_string(other.Fd()) + " ] && exit 2; " +
                             "[ -e /proc/self/fd/" + std::to_string(leaked) + " ] && exit 3; " +
                             "exit 0";
  SlaveProcess p;
  ASSERT_TRUE(p.Spawn("/bin/sh", {"-c", script}, {kept.Fd()}));
  ASSERT_TRUE(p.OpenGate());
  EXPECT_EQ(p.WaitForExit(), 0);
  ::close(leaked);
  // The parent's own descriptor stays close-on-exec.
  EXPECT_EQ(::fcntl(kept.Fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST_F(SlaveProcessTest, AffinitySetAtTheGateHoldsAfterExec) {
  // The lowest processor this test may run on (it may be started under taskset).
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  // The search stops at 32 because the mask below has 32 bits. If the test may run on processors 2
  // and 3, cpu becomes 2 and bit 4.
  int cpu = 0;
  while (cpu < 32 && !CPU_ISSET(cpu, &own)) ++cpu;
  ASSERT_LT(cpu, 32) << "no processor below 32 is available to the test";
  const std::uint32_t bit = 1U << cpu;
  SlaveProcess p;
  // The pattern is anchored at both ends, so for processor 1 neither "1-3" nor "10" matches. The
  // shell exits with the status of grep, 0 on a match.
  const std::string script =
      "grep -q '^Cpus_allowed_list:[[:space:]]*" + std::to_string(cpu) + "$' /proc/self/status";
  ASSERT_TRUE(p.Spawn("/bin/sh", {"-c", script}, {}));
  ASSERT_NE(p.Affinity() & bit, 0U);
  // The mask is set while the child waits at the gate; exec keeps it, so the program starts with
  // it.
  EXPECT_TRUE(p.SetAffinity(bit));
  EXPECT_EQ(p.Affinity(), bit);
  ASSERT_TRUE(p.OpenGate());
  EXPECT_EQ(p.WaitForExit(), 0);
}

TEST_F(SlaveProcessTest, SignalledEndIsReportedAbove128AndEndsAPidfdWait) {
  SlaveProcess p;
  // With exec the sleep takes over the shell's pid, so the signal reaches the sleep itself and no
  // grandchild is left behind.
  ASSERT_TRUE(p.Spawn("/bin/sh", {"-c", "exec sleep 30"}, {}));
  ASSERT_TRUE(p.OpenGate());
  EventFd never = EventFd::Create();
  std::thread killer([&] {
    std::this_thread::sleep_for(50ms);
    p.Kill(SIGKILL);
  });
  EXPECT_EQ(never.Wait(EventReset::Automatic, p.PidFd(), 10000), EventWait::PeerEnded);
  killer.join();
  EXPECT_TRUE(p.HasEnded());
  // SIGKILL is 9, so the reported code is 137.
  EXPECT_EQ(p.WaitForExit(), 128 + SIGKILL);
}

}  // namespace
}  // namespace velmorant
