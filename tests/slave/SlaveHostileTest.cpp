// A slave that reports impossible values: nothing of them reaches the cache, the unit
// goes on from its last good checkpoint, and a unit that fails again and again is set
// aside with a warning instead of looping.

#include <chrono>
#include <string>

#include "cache/CacheOperations.h"
#include "slave/SlaveTestSupport.h"
#include "state/ClientState.h"

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kFrom = 1000;
constexpr std::int64_t kTo = 5000;
constexpr std::int64_t kHalf = kFrom + (kTo - kFrom) / 2;

class HostileSlave : public SlaveFixture {
 protected:
  // Launches slot 0 with Enable off and begins the cached unit "wu".
  void LaunchAndBegin() {
    Client().ProcessorSettings[0].Enable = false;
    AddSlot(0);
    OnLoop([&] { Controller(0).OnTimer(0); });
    ASSERT_EQ(State(0), Ready);
    ASSERT_EQ(OnLoop([&] { return Controller(0).AssignAndBegin(); }), 0);
  }
};

// The script sends a good checkpoint halfway, then the bad message; the record keeps the
// good checkpoint and stays Unfinished, and the slot returns to Ready with a warning.
TEST_F(HostileSlave, ABadMessageStoresNothingAndTheUnitKeepsItsLastCheckpoint) {
  struct Case {
    const char* name;
    const char* bad;
  } cases[] = {
      {"finish one past From with negative operations", "0x103/cur=F+1/opn=-42"},
      {"finish before the end", "0x103/cur=T-1"},
      {"checkpoint far past To", "0x102/cur=4573372003662423184"},
      {"checkpoint before From", "0x102/cur=F-1"},
      {"negative operations", "0x102/opn=-1"},
      {"negative CPU time", "0x101/cpu=-5"},
      // The good checkpoint has 2000 operations and 2000000 of CPU time.
      {"operations going back", "0x102/opn=1999"},
      {"CPU time going back", "0x101/cpu=1999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientDir dir(FakeSlavePath());
    dir.Configure(std::string("ack=1\nscript=0x102,") + c.bad + "\n");
    Prepare(dir, 1);
    AddWorkUnit("wu", 2, kFrom, kTo);
    LaunchAndBegin();
    ASSERT_TRUE(WaitUntil([&] { return State(0) == Ready; }));
    ASSERT_TRUE(WaitUntil(
        [&] { return dir.HasNote(" ack " + std::to_string(std::stoul(c.bad, nullptr, 0))); }));
    const WorkUnit r = CachedRecord("wu");
    ASSERT_EQ(std::string(r.ID), "wu");
    EXPECT_EQ(r.State, WU_UNFINISHED);
    EXPECT_EQ(r.Current, kHalf);
    EXPECT_GE(r.Opn, 0);
    EXPECT_GE(r.CpuTime, 0);
    EXPECT_TRUE(Logged(dir, "[P0]", "en-slavebadvalues"));
    EXPECT_FALSE(Client().EV_upload.IsSet()) << "nothing to upload";
    const ProcessorRuntime& rt = Client().ProcessorRuntime[0];
    EXPECT_EQ(rt.Current.load(), kHalf) << "the page shows good values";
    EXPECT_EQ(rt.Opn.load(), r.Opn);
    EXPECT_EQ(rt.CpuTime.load(), r.CpuTime);
    Restart();
  }
}

// A flood of garbage never puts an impossible value into the cache file.
TEST_F(HostileSlave, AFloodOfGarbageLeavesTheCachePossible) {
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    ClientDir dir(FakeSlavePath());
    dir.Configure("flood=300\nflood_seed=" + std::to_string(seed) + "\n");
    Prepare(dir, 1);
    AddWorkUnit("wu", 2, kFrom, kTo);
    LaunchAndBegin();
    ASSERT_TRUE(WaitUntil([&] { return dir.HasNote(" sent ") && State(0) == Ready; }));
    // Let the slave's remaining messages arrive; every one is acknowledged.
    std::this_thread::sleep_for(300ms);
    const WorkUnit r = CachedRecord("wu");
    ASSERT_EQ(std::string(r.ID), "wu");
    EXPECT_GE(r.Current, kFrom);
    EXPECT_LE(r.Current, kTo);
    EXPECT_GE(r.Opn, 0);
    EXPECT_GE(r.CpuTime, 0);
    if (r.State == WU_FINISHED) {
      EXPECT_EQ(r.Current, kTo);
    }
    const std::string file = dir.ReadFile("cache.txt");
    EXPECT_EQ(file.find("\t-"), std::string::npos) << file;
    Restart();
  }
}

// The same unit failing launch after launch is set aside on the third: a balloon and a
// warning say so, it stays cached but is not taken again, and it does not count as work
// that keeps the downloads away.
TEST_F(HostileSlave, AUnitThatFailsAgainAndAgainIsSetAside) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("script=0x103/cur=F+1\n");
  Prepare(dir, 1);
  AddWorkUnit("stubborn", 2, kFrom, kTo);
  LaunchAndBegin();
  for (int launch = 1; launch <= 3; ++launch) {
    SCOPED_TRACE(launch);
    ASSERT_TRUE(WaitUntil([&] { return State(0) == Ready; }));
    if (launch < 3) {
      EXPECT_EQ(CachedRecord("stubborn").Priority, 128);
      ASSERT_EQ(OnLoop([&] { return Controller(0).AssignAndBegin(); }), 0);
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return CachedRecord("stubborn").Priority == kSetAsidePriority; }));
  EXPECT_EQ(CachedRecord("stubborn").State, WU_UNFINISHED);
  EXPECT_TRUE(Logged(dir, "[P0]", "en-wusetaside"));
  ASSERT_TRUE(WaitUntil([&] { return !Balloons().Shown().empty(); }));
  EXPECT_EQ(Balloons().Shown().back().second, NIIF_WARNING);
  EXPECT_EQ(CountTakeableWU(), 0);
  EXPECT_EQ(CountUnfinishedWU(), 1);
  // Not taken again: the slot waits for work instead of looping.
  EXPECT_EQ(OnLoop([&] { return Controller(0).AssignAndBegin(); }), 1);
  EXPECT_EQ(State(0), Waiting);
  EXPECT_NE(dir.ReadFile("cache.txt").find("stubborn"), std::string::npos) << "kept in the file";
}

// A unit the slave refuses to compute leaves the cache with a warning, so that it is
// not offered again and again; the next unit is taken.
TEST_F(HostileSlave, AUnitTheSlaveRefusesIsDropped) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("refuse=7\n");
  Prepare(dir, 1);
  AddWorkUnit("refused", 1, 0, 100, 200);
  AddWorkUnit("next", 1, 0, 100);
  Client().ProcessorSettings[0].Enable = false;
  AddSlot(0);
  OnLoop([&] { Controller(0).OnTimer(0); });
  ASSERT_EQ(State(0), Ready);
  EXPECT_EQ(OnLoop([&] { return Controller(0).AssignAndBegin(); }), 7);
  EXPECT_EQ(CachedRecord("refused").ID[0], '\0');
  EXPECT_EQ(std::string(CachedRecord("next").ID), "next");
  EXPECT_TRUE(Logged(dir, "[P0]", "en-badwudropped"));
  EXPECT_EQ(dir.ReadFile("cache.txt").find("refused"), std::string::npos);
  EXPECT_EQ(OnLoop([&] { return Controller(0).AssignAndBegin(); }), 7);
  EXPECT_EQ(CountUnfinishedWU(), 0);
}

}  // namespace
}  // namespace velmorant::testing
