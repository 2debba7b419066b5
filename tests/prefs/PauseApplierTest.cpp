// A pause through the processors' own control, against real slave processes: it
// keeps each checkpoint, holds off every timer, never becomes the user's Stop, and
// its end starts again only what the user left on.

#include <gtest/gtest.h>

#include <chrono>

#include "cache/CacheOperations.h"
#include "prefs/PauseApplier.h"
#include "slave/SlaveTestSupport.h"
#include "state/ClientState.h"

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;

class Pausing : public SlaveFixture, public ProcessorSlots {
 protected:
  int Count() const override { return static_cast<int>(controllers_.size()); }
  ProcessorController* Controller(int slot) const override { return controllers_.at(slot).get(); }
  void TakeWorkSoon(int slot) override { views_.at(slot)->SetTimer(1, 100); }

  void Launch(int slot) {
    OnLoop([&] {
      SlaveFixture::Controller(slot).OnInitDialog();
      SlaveFixture::Controller(slot).OnTimer(0);
    });
  }
  std::u16string Text(const char16_t* key) { return Client().Languages.Lookup(key); }
  int Notes(const ClientDir& dir, const std::string& part) {
    int n = 0;
    for (const auto& line : dir.Notes()) n += line.find(part) != std::string::npos;
    return n;
  }
  std::string IdOf(int slot) {
    const auto id = Client().ProcessorRuntime[slot].ID.Get();
    return std::string(id.begin(), id.end());
  }
};

TEST_F(Pausing, PauseKeepsCheckpointsAndTheUsersStop) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("steps=1000\nstep_ms=20\nsave_every=5\n");
  Prepare(dir, 3);
  AddWorkUnit("a", 1, 0, 1'000'000);
  AddWorkUnit("b", 1, 0, 1'000'000);
  for (int i = 0; i < 3; ++i) AddSlot(i);
  for (int i = 0; i < 3; ++i) Launch(i);
  // Two slots compute, the third waits for a work unit.
  ASSERT_TRUE(WaitUntil([&] {
    int processing = 0, waiting = 0;
    for (int i = 0; i < 3; ++i) {
      processing += State(i) == Processing;
      waiting += State(i) == Waiting;
    }
    return processing == 2 && waiting == 1;
  }));
  int user = -1, kept = -1, waiter = -1;
  for (int i = 0; i < 3; ++i) {
    if (State(i) == Waiting)
      waiter = i;
    else if (user < 0)
      user = i;
    else
      kept = i;
  }
  const std::string keptId = IdOf(kept);
  // The user stops one slot before the pause.
  OnLoop([&] { SlaveFixture::Controller(user).OnStartStop(); });
  ASSERT_EQ(State(user), Ready);
  ASSERT_FALSE(Client().ProcessorSettings[user].Enable.load());

  OnLoop([&] { ApplyPause(true, *this); });
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(State(i), Ready);
    EXPECT_TRUE(SlaveFixture::Controller(i).Held());
  }
  EXPECT_TRUE(Client().ProcessorSettings[kept].Enable.load());
  EXPECT_TRUE(Client().ProcessorSettings[waiter].Enable.load());
  EXPECT_EQ(View(kept).TextNow(IDC_STATUS), Text(u"paused"));
  EXPECT_EQ(View(user).TextNow(IDC_STATUS), Text(u"ready"));
  // The stop's checkpoint was taken in and the unit stays cached, unfinished: both
  // stops (the user's and the pause's) ended with an acknowledged checkpoint.
  EXPECT_EQ(CachedRecord(keptId).State, WU_UNFINISHED);
  // (The receiving thread acknowledges the last one after the Stop has returned.)
  EXPECT_TRUE(WaitUntil([&] { return Notes(dir, "ack 258") == 2; }, 5s));

  // Every way to take work is held off on the paused slots: a Start's timer (as a
  // download's wake-up arms it) and the waiting retry.
  OnLoop([&] {
    for (int i : {kept, waiter}) {
      View(i).SetTimer(1, 10);
      View(i).SetTimer(2, 10);
    }
  });
  std::this_thread::sleep_for(300ms);
  OnLoop([] {});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(State(i), Ready) << i;

  OnLoop([&] { ApplyPause(false, *this); });
  // The two units the stops left free are taken up again by the slots the pause held.
  EXPECT_TRUE(WaitUntil([&] { return State(kept) == Processing && State(waiter) == Processing; }));
  EXPECT_NE(IdOf(kept), IdOf(waiter));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(State(user), Ready);
  EXPECT_FALSE(Client().ProcessorSettings[user].Enable.load());
}

TEST_F(Pausing, TheUsersStopDuringAPauseOutlastsIt) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("steps=1000\nstep_ms=20\n");
  Prepare(dir, 1);
  AddWorkUnit("a", 1, 0, 1'000'000);
  AddSlot(0);
  Launch(0);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == Processing; }));
  OnLoop([&] { ApplyPause(true, *this); });
  ASSERT_EQ(View(0).CaptionNow(), Text(u"stop"));  // Stop is still offered
  OnLoop([&] { SlaveFixture::Controller(0).OnStartStop(); });
  EXPECT_FALSE(Client().ProcessorSettings[0].Enable.load());
  OnLoop([&] { ApplyPause(false, *this); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(State(0), Ready);
  EXPECT_EQ(View(0).CaptionNow(), Text(u"start"));
}

}  // namespace
}  // namespace velmorant::testing
