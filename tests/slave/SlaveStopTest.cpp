// Stopping a slot against real slave processes: the stop's late checkpoint stays with
// its own unit, a Stop outlives the take-work timers armed before it, a slave that
// stops answering is ended and replaced, and the end of the client stops every slot
// with its position stored.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "cache/CacheOperations.h"
#include "settings/SettingsStore.h"
#include "slave/SlaveTestSupport.h"
#include "state/ClientState.h"

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;

// Positions of the two units: far apart, so that a position of one never fits the other.
constexpr std::int64_t kFirstFrom = 1000;
constexpr std::int64_t kFirstTo = 1'000'000;
constexpr std::int64_t kSecondFrom = 50'000'000;
constexpr std::int64_t kSecondTo = 51'000'000;

// A slave that computes slowly, checkpoints only when stopped and sends that checkpoint
// before its answer, as the real one does.
constexpr const char* kStopsWithCheckpointFirst =
    "steps=100000\nstep_ms=10\nsave_every=1000000\nstop_save_first=1\n";

class SlaveStop : public SlaveFixture {
 protected:
  void TearDown() override {
    ProcessorController::SetHungLimit(ProcessorController::kDefaultHungLimit);
    SlaveFixture::TearDown();
  }
  void Launch(int slot) {
    OnLoop([&] {
      Controller(slot).OnInitDialog();
      Controller(slot).OnTimer(0);
    });
  }
  static int Notes(const ClientDir& dir, const std::string& part) {
    int n = 0;
    for (const auto& line : dir.Notes()) n += line.find(part) != std::string::npos;
    return n;
  }
  // The position the slave noted at its last stop.
  static std::int64_t StoppedAt(const ClientDir& dir) {
    std::int64_t at = -1;
    for (const auto& line : dir.Notes()) {
      const auto p = line.find(" stopped cur=");
      if (p != std::string::npos) at = std::stoll(line.substr(p + 13));
    }
    return at;
  }
};

// Holds the receiving thread inside a page refresh (the progress already stored) until
// released, as an idle-priority thread is held by a busy machine.
class RefreshGate {
 public:
  void Arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  // On the receiving thread.
  void Pass() {
    std::unique_lock lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [&] { return released_; });
    held_ = false;
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
  bool released_ = false;
};

// The stop's checkpoint arrives while the receiving thread is held back, and the slot
// takes its next unit right after the stop returns (as a take-work timer would). The
// checkpoint must land on the stopped unit and leave the next one untouched, whether
// the held thread comes back while the stop still waits for it or only later.
TEST_F(SlaveStop, LateCheckpointIsStoredUnderItsOwnUnit) {
  struct Case {
    const char* name;
    std::chrono::milliseconds hold;
    bool storedWhenStopReturns;
  };
  const Case cases[] = {
      {"held briefly", 300ms, true},
      {"held past the stop's patience", 2600ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientDir dir(FakeSlavePath());
    dir.Configure(kStopsWithCheckpointFirst);
    Prepare(dir, 1);
    Client().ProcessorSettings[0].Enable = false;
    AddWorkUnit("first", 1, kFirstFrom, kFirstTo, 200);
    AddSlot(0);
    Launch(0);
    ASSERT_EQ(State(0), Ready);
    // The slot's commands run where the page's worker runs them: off the window thread.
    ASSERT_EQ(Controller(0).AssignAndBegin(), 0);
    ASSERT_EQ(Client().ProcessorRuntime[0].ID.Get(), "first");
    ASSERT_TRUE(
        WaitUntil([&] { return Client().ProcessorRuntime[0].Current.load() > kFirstFrom; }));
    // A download meanwhile brings a unit that goes first.
    AddWorkUnit("second", 1, kSecondFrom, kSecondTo, 250);

    RefreshGate gate;
    View(0).OnRefresh([&] { gate.Pass(); });
    gate.Arm();
    ASSERT_TRUE(gate.WaitHeld());
    std::thread releaser([&] {
      std::this_thread::sleep_for(c.hold);
      gate.Release();
    });
    Controller(0).StopComp();
    const WorkUnit afterStop = CachedRecord("first");
    ASSERT_EQ(Controller(0).AssignAndBegin(), 0);
    releaser.join();

    const std::int64_t stoppedAt = StoppedAt(dir);
    ASSERT_GT(stoppedAt, kFirstFrom);
    if (c.storedWhenStopReturns) {
      EXPECT_EQ(afterStop.Current, stoppedAt);
    }
    EXPECT_EQ(Client().ProcessorRuntime[0].ID.Get(), "second");
    ASSERT_TRUE(WaitUntil([&] { return CachedRecord("first").Current == stoppedAt; }, 5s))
        << "first at " << CachedRecord("first").Current << ", stopped at " << stoppedAt;
    EXPECT_EQ(CachedRecord("first").From, kFirstFrom);
    EXPECT_EQ(CachedRecord("first").To, kFirstTo);
    // Nothing of the first unit reached the second one, in memory or in the file.
    std::this_thread::sleep_for(200ms);
    const WorkUnit second = CachedRecord("second");
    EXPECT_EQ(second.Current, kSecondFrom);
    EXPECT_GE(Client().ProcessorRuntime[0].Current.load(), kSecondFrom);
    EXPECT_EQ(
        dir.ReadFile("cache.txt")
            .find("second\t1\t" + std::to_string(kSecondFrom) + "\t" + std::to_string(stoppedAt)),
        std::string::npos);
    Restart();
  }
}

// A take-work timer armed before a Stop (after a finished unit), or armed by a thread
// that saw Enable on just before the Stop (the download thread), must not start the
// slot again: Enable stays off in memory and in config.ini, and no begin goes out.
TEST_F(SlaveStop, StopOutlivesTakeWorkTimersArmedBeforeIt) {
  for (bool armedAfterStop : {false, true}) {
    SCOPED_TRACE(armedAfterStop ? "armed by another thread after the stop" : "armed before");
    ClientDir dir(FakeSlavePath());
    dir.Configure(armedAfterStop ? "steps=100000\nstep_ms=10\nsave_every=1000000\n"
                                 : "script=0x103\nscript_delay_ms=100\n");
    Prepare(dir, 1);
    LoadSettings();  // no config.ini: defaults, and from now on saves are allowed
    Prepare(dir, 1);
    AddWorkUnit("a", 1, kFirstFrom, kFirstTo);
    AddWorkUnit("b", 1, kSecondFrom, kSecondTo);
    AddSlot(0);
    Launch(0);
    ASSERT_TRUE(WaitUntil([&] { return State(0) == Processing; }));
    if (!armedAfterStop) {
      // The launch armed timer 1 for the first unit, which ends 100 ms after it began and
      // arms timer 1 for the next; the Stop comes around that moment.
      ASSERT_TRUE(WaitUntil([&] { return View(0).Count("settimer 1 500") == 1; }));
    }
    OnLoop([&] { Controller(0).OnStartStop(); });  // caption "stop": Stop
    ASSERT_FALSE(Client().ProcessorSettings[0].Enable.load());
    if (armedAfterStop) View(0).SetTimer(1, 100);
    const int begins = Notes(dir, " cmd 1 ");

    // Past the timer's moment.
    std::this_thread::sleep_for(900ms);
    OnLoop([] {});
    EXPECT_EQ(Notes(dir, " cmd 1 "), begins);
    EXPECT_EQ(State(0), Ready);
    EXPECT_FALSE(Client().ProcessorSettings[0].Enable.load());
    EXPECT_EQ(dir.ConfigValue("P0", "Enable"), "0");
    SaveSettings();
    EXPECT_EQ(dir.ConfigValue("P0", "Enable"), "0");
    Restart();
  }
}

// A pause stops the slot with its checkpoint stored and leaves Enable alone; its end
// takes the unit again from that checkpoint.
TEST_F(SlaveStop, PauseKeepsEnableAndResumesFromTheCheckpoint) {
  ClientDir dir(FakeSlavePath());
  dir.Configure(kStopsWithCheckpointFirst);
  Prepare(dir, 1);
  AddWorkUnit("a", 1, kFirstFrom, kFirstTo);
  AddSlot(0);
  Launch(0);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == Processing; }));
  ASSERT_TRUE(WaitUntil([&] { return Client().ProcessorRuntime[0].Current.load() > kFirstFrom; }));

  EXPECT_EQ(Controller(0).StopComputing(), 0);
  EXPECT_EQ(State(0), Ready);
  EXPECT_TRUE(Client().ProcessorSettings[0].Enable.load());
  const std::int64_t stoppedAt = StoppedAt(dir);
  EXPECT_EQ(CachedRecord("a").Current, stoppedAt);

  Controller(0).ResumeComputing();
  ASSERT_TRUE(WaitUntil([&] { return Notes(dir, " cmd 1 ") == 2; }));
  EXPECT_EQ(Notes(dir, " cmd 1 cur=" + std::to_string(stoppedAt) + " "), 1);
  EXPECT_TRUE(WaitUntil([&] { return State(0) == Processing; }));
}

// A slave that lives but does not answer (stopped with SIGSTOP) holds a command only
// for the hung limit: it is then ended with a log line that says so, and the slot gets
// a new slave as after a crash.
TEST_F(SlaveStop, HungSlaveIsEndedAndReplaced) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("steps=100000\nstep_ms=10\nsave_every=1000000\n");
  Prepare(dir, 1);
  AddWorkUnit("a", 1, kFirstFrom, kFirstTo);
  ProcessorController::SetHungLimit(700ms);
  AddSlot(0);
  Launch(0);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == Processing; }));
  const pid_t hung = Controller(0).SlavePid();
  ASSERT_GT(hung, 0);
  ASSERT_EQ(::kill(hung, SIGSTOP), 0);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Controller(0).StopComp(), ProcessorController::kSlaveEnded);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(WaitUntil(
      [&] { return dir.ReadFile("GUILog.txt").find("did not answer") != std::string::npos; }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return Logged(dir, "[P0]", "en-comprecover"); }, 5s));
  // Timer 0 launches a new slave, which takes the unit again.
  ASSERT_TRUE(WaitUntil([&] { return SlaveStarts(dir).size() == 2; }, 10s));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const pid_t now = Controller(0).SlavePid();
        return now > 0 && now != hung && State(0) == Processing;
      },
      10s));
}

// The end of the client stops every computing slot at once, each slave's checkpoint
// reaches the cache, Enable stays as it was, and the slaves' ends are no failures.
TEST_F(SlaveStop, ExitStopsEverySlotKeepingPositionsAndEnable) {
  ClientDir dir(FakeSlavePath());
  dir.Configure(kStopsWithCheckpointFirst);
  Prepare(dir, 2);
  AddWorkUnit("a", 1, kFirstFrom, kFirstTo);
  AddWorkUnit("b", 1, kSecondFrom, kSecondTo);
  AddSlot(0);
  AddSlot(1);
  Launch(0);
  Launch(1);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == Processing && State(1) == Processing; }));
  ASSERT_TRUE(WaitUntil([&] {
    return Client().ProcessorRuntime[0].Current.load() > kFirstFrom &&
           Client().ProcessorRuntime[1].Current.load() > kFirstFrom;
  }));

  StopSlotsForExit({&Controller(0), &Controller(1)}, 1000ms);
  EXPECT_EQ(Notes(dir, " cmd 2 "), 2);
  // Each unit holds its slave's position at the stop, before anything else is saved.
  std::map<std::string, std::int64_t> stopped;
  for (const auto& line : dir.Notes()) {
    const auto p = line.find(" stopped cur=");
    if (p != std::string::npos)
      stopped[line.substr(0, line.find(' '))] = std::stoll(line.substr(p + 13));
  }
  ASSERT_EQ(stopped.size(), 2u);
  std::vector<std::int64_t> positions{CachedRecord("a").Current, CachedRecord("b").Current};
  for (const auto& [pid, at] : stopped)
    EXPECT_NE(std::find(positions.begin(), positions.end(), at), positions.end()) << at;
  EXPECT_TRUE(Client().ProcessorSettings[0].Enable.load());
  EXPECT_TRUE(Client().ProcessorSettings[1].Enable.load());

  // No timer starts anything any more, and ending the slaves logs no failure.
  const int begins = Notes(dir, " cmd 1 ");
  OnLoop([&] { Controller(0).OnTimer(1); });
  EXPECT_EQ(Notes(dir, " cmd 1 "), begins);
  controllers_.clear();
  const std::string log = dir.ReadFile("GUILog.txt");
  EXPECT_EQ(log.find("comprecover"), std::string::npos) << log;
}

}  // namespace
}  // namespace velmorant::testing
