// The receiving thread's handling of the slave's messages: acknowledgement order,
// stores into the runtime record and the cache, the events it sets, unknown codes and
// failures inside one message.

#include <chrono>
#include <stdexcept>

#include "cache/CacheOperations.h"
#include "platform/TextCodec.h"
#include "slave/FakeWork.h"
#include "slave/SlaveTestSupport.h"
#include "state/ClientState.h"

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kFrom = 1000;
constexpr std::int64_t kTo = 5000;

FakeWork Computed(std::int64_t from, std::int64_t to) {
  FakeWork w{from, from, to, 0, 0, 0, 0, 0};
  w.Advance(to - from);
  return w;
}

class SlaveMonitor : public SlaveFixture {
 protected:
  // Launches slot 0 with Enable off and begins the cached unit "wu1".
  void LaunchAndBegin(const ClientDir&) {
    Client().ProcessorSettings[0].Enable = false;
    AddSlot(0);
    OnLoop([&] { Controller(0).OnTimer(0); });
    ASSERT_EQ(State(0), Ready);
    ASSERT_EQ(OnLoop([&] { return Controller(0).AssignAndBegin(); }), 0);
  }
};

// With the flag 0 the slave is released before the client handles the message; with
// any other value only after SaveWU (checkpoint) or after SaveCache (final values), and
// in both cases before the page is refreshed. The client's handling is held at SaveWU
// by holding the cache's lock.
TEST_F(SlaveMonitor, AcknowledgeAfterFlagOrdersTheAcknowledgement) {
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    ClientDir dir(FakeSlavePath());
    dir.Configure("ack=" + std::to_string(flag) +
                  "\nscript=0x102,0x103\nscript_delay_ms=300\nscript_gap_ms=300\n");
    Prepare(dir, 1);
    AddWorkUnit("wu1", 2, kFrom, kTo);
    std::atomic<int> refreshesBeforeAck{0};
    LaunchAndBegin(dir);
    View(0).OnRefresh([&] {
      // The last message sent must already be acknowledged when the page refreshes.
      const auto notes = dir.Notes();
      std::string sent;
      for (const auto& n : notes)
        if (n.find(" sent ") != std::string::npos) sent = n.substr(n.find(" sent ") + 6);
      if (!WaitUntil([&] { return dir.HasNote(" ack " + sent); }, 3s)) ++refreshesBeforeAck;
    });

    std::unique_lock cacheLock(Client().CacheMutex);
    ASSERT_TRUE(WaitUntil([&] { return dir.HasNote(" sent 258"); }));
    if (flag == 0) {
      EXPECT_TRUE(WaitUntil([&] { return dir.HasNote(" ack 258"); }, 3s));
    } else {
      std::this_thread::sleep_for(500ms);
      EXPECT_FALSE(dir.HasNote(" ack 258")) << "acknowledged before SaveWU";
    }
    cacheLock.unlock();
    ASSERT_TRUE(WaitUntil([&] { return dir.HasNote(" ack 258"); }));
    // The checkpoint reaches the file before the final message comes.
    const std::string half = "\t" + std::to_string(kFrom + (kTo - kFrom) / 2) + "\t";
    ASSERT_TRUE(
        WaitUntil([&] { return dir.ReadFile("cache.txt").find(half) != std::string::npos; }));

    cacheLock.lock();
    ASSERT_TRUE(WaitUntil([&] { return dir.HasNote(" sent 259"); }));
    if (flag == 0) {
      EXPECT_TRUE(WaitUntil([&] { return dir.HasNote(" ack 259 cache=open"); }, 3s));
    } else {
      std::this_thread::sleep_for(500ms);
      EXPECT_FALSE(dir.HasNote(" ack 259"));
    }
    cacheLock.unlock();
    ASSERT_TRUE(WaitUntil([&] { return dir.HasNote(" ack 259"); }));
    if (flag != 0) {
      EXPECT_TRUE(dir.HasNote(" ack 259 cache=finished"));
    }
    ASSERT_TRUE(WaitUntil([&] { return View(0).Count("refresh") >= 3; }));
    EXPECT_EQ(refreshesBeforeAck.load(), 0);
    EXPECT_TRUE(WaitUntil([&] { return State(0) == Ready; }));
    Restart();
  }
}

// A finished unit is stored Finished with the slave's values, wakes the upload thread,
// and wakes the download thread only when fewer than Cache_Low units are left to
// compute (a unit set aside is none of them) and downloads are allowed. With Enable
// off the slot takes nothing new.
TEST_F(SlaveMonitor, FinishStoresTheResultAndWakesTheServerThreads) {
  struct Case {
    int othersLeft;
    int setAside;  // of the others
    bool canDownload;
    bool download;
  } cases[] = {{2, 0, true, true},
               {3, 0, true, false},
               {2, 0, false, false},
               {0, 0, true, true},
               {3, 1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.othersLeft) + " set aside " + std::to_string(c.setAside) +
                 (c.canDownload ? " on" : " off"));
    ClientDir dir(FakeSlavePath());
    dir.Configure("steps=4\nstep_ms=5\nsave_every=2\n");
    Prepare(dir, 1);
    Client().CanDownload = c.canDownload;
    AddWorkUnit("wu1", 3, kFrom, kTo);
    for (int i = 0; i < c.othersLeft; ++i) AddWorkUnit("other" + std::to_string(i), 3, 0, 10);
    for (int i = 0; i < c.setAside; ++i)
      ASSERT_EQ(SetAsideWU(("other" + std::to_string(i)).c_str()), 0);
    LaunchAndBegin(dir);
    ASSERT_TRUE(WaitUntil([&] { return CachedRecord("wu1").State == WU_FINISHED; }));
    ASSERT_TRUE(WaitUntil([&] { return State(0) == Ready; }));
    const WorkUnit r = CachedRecord("wu1");
    const FakeWork expected = Computed(kFrom, kTo);
    EXPECT_EQ(r.Current, kTo);
    EXPECT_EQ(r.High, expected.High);
    EXPECT_EQ(r.Mid, expected.Mid);
    EXPECT_EQ(r.Low, expected.Low);
    EXPECT_EQ(r.Opn, expected.Opn);
    EXPECT_EQ(r.CpuTime, expected.CpuTime);
    EXPECT_EQ(r.Param, 3);
    EXPECT_NE(dir.ReadFile("cache.txt").find("wu1\t"), std::string::npos);
    EXPECT_TRUE(Logged(dir, "[P0]", "en-wucomplete"));
    // The handler's closing refresh, the first to show the final values, comes after
    // both wake-ups.
    ASSERT_TRUE(WaitUntil([&] { return View(0).TextNow(IDC_PERCENT) == u"100.00%"; }));
    EXPECT_TRUE(Client().EV_upload.IsSet());
    EXPECT_EQ(Client().EV_download.IsSet(), c.download);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(View(0).Count("settimer 1 0"), 0);
    EXPECT_EQ(State(0), Ready);
    EXPECT_EQ(View(0).TextNow(IDC_CURRENT), U16(std::to_string(kTo)));
    EXPECT_EQ(View(0).TextNow(IDC_PERCENT), u"100.00%");
    Restart();
  }
}

// The slave reports the error before it answers CMD_BEGINCOMP, so the monitor's Ready
// comes before the page's exchange ends; the slot must stay Ready all the same.
TEST_F(SlaveMonitor, ErrorReturnsToReadyAndRetriesAfterFiveSeconds) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("first=0x104\nack=1\nfirst_done_delay_ms=300\n");
  Prepare(dir, 1);
  AddWorkUnit("wu1", 2, kFrom, kTo);
  AddSlot(0);
  OnLoop([&] { Controller(0).OnTimer(0); });  // Enable on: timer 1 after 500 ms begins
  ASSERT_TRUE(WaitUntil([&] { return View(0).Count("settimer 1 5000") == 1; }));
  OnLoop([] {});  // the page's begin, which the timer ran on the loop, has returned
  EXPECT_EQ(State(0), Ready);
  EXPECT_TRUE(Logged(dir, "[P0]", "en-erroccured"));
  EXPECT_TRUE(dir.HasNote(" ack 260"));
  EXPECT_EQ(CachedRecord("wu1").State, WU_UNFINISHED);
}

TEST_F(SlaveMonitor, UnknownCodeIsLoggedAndAcknowledged) {
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    ClientDir dir(FakeSlavePath());
    dir.Configure("first=0x1FF\nack=" + std::to_string(flag) + "\nsteps=2\n");
    Prepare(dir, 1);
    AddWorkUnit("wu1", 2, kFrom, kTo);
    LaunchAndBegin(dir);
    ASSERT_TRUE(WaitUntil([&] { return dir.HasNote(" ack 511"); }));
    // With the flag 0 the acknowledgement comes before the handling, so the log line
    // may follow it.
    EXPECT_TRUE(WaitUntil([&] { return Logged(dir, "[P0]", "en-errcmd"); }));
    // The channel goes on: the unit still finishes.
    EXPECT_TRUE(WaitUntil([&] { return CachedRecord("wu1").State == WU_FINISHED; }));
    Restart();
  }
}

// Queued commands go to the slave whole, in order, through the sending thread.
TEST_F(SlaveMonitor, QueuedCommandsReachTheSlaveInOrder) {
  ClientDir dir(FakeSlavePath());
  Prepare(dir, 1);
  Client().ProcessorSettings[0].Enable = false;
  AddSlot(0);
  OnLoop([&] { Controller(0).OnTimer(0); });
  ASSERT_EQ(State(0), Ready);
  for (std::int64_t n : {4242, 4343, 4444}) {
    SlaveCommand c{};
    c.code = CMD_STOPCOMP;
    c.values.Current = n;
    ASSERT_TRUE(Controller(0).Queue().Push(c));
  }
  ASSERT_TRUE(WaitUntil([&] { return dir.HasNote(" cmd 2 cur=4444 sync=0 reserved=0"); }));
  std::vector<std::string> order;
  for (const auto& line : dir.Notes())
    if (line.find(" cmd 2 ") != std::string::npos) order.push_back(line.substr(line.find(" cmd")));
  EXPECT_EQ(order, (std::vector<std::string>{" cmd 2 cur=4242 sync=0 reserved=0",
                                             " cmd 2 cur=4343 sync=0 reserved=0",
                                             " cmd 2 cur=4444 sync=0 reserved=0"}));
  EXPECT_EQ(Controller(0).Queue().ReadCounter(), 3u);
}

TEST_F(SlaveMonitor, FailureInsideOneMessageCostsOnlyThatMessage) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("steps=6\nstep_ms=5\nsave_every=100\nack=1\n");
  Prepare(dir, 1);
  AddWorkUnit("wu1", 2, kFrom, kTo);
  LaunchAndBegin(dir);
  std::atomic<bool> thrown{false};
  View(0).OnRefresh([&] {
    if (!thrown.exchange(true)) throw std::runtime_error("page gone");
  });
  EXPECT_TRUE(WaitUntil([&] { return CachedRecord("wu1").State == WU_FINISHED; }));
  EXPECT_TRUE(thrown.load());
  EXPECT_TRUE(Logged(dir, "[P0]", "en-recvthreadisdown"));
}

}  // namespace
}  // namespace velmorant::testing
