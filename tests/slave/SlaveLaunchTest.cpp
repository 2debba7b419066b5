// Launching a slave: the channel it receives, the ready wait and its results, the end of
// a slave and what follows from its exit code.

#include <signal.h>

#include <chrono>
#include <filesystem>

#include "state/ClientState.h"
#include "slave/SlaveTestSupport.h"

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;

// Drives slot 0 through its controller on the client's loop against a scripted fake slave, then
// compares the return value with the runtime state, the page's view and the notes the slave
// writes. A case sets up its directory and script first, then calls Prepare and AddSlot, and
// launches either by InitSlave directly or by timer 0. The slave is a separate process, so what it
// writes and what follows from its end are mostly awaited rather than read at once. Cases that
// loop call Restart after each round.
class SlaveLaunch : public SlaveFixture {};

TEST_F(SlaveLaunch, StartsTheSlaveWithItsBlockAndWaitsForReady) {
  for (const char* name : {"client", "Program Files/Velmorant client"}) {
    SCOPED_TRACE(name);
    ClientDir dir(FakeSlavePath(), name);
    Prepare(dir, 1);
    AddSlot(0);
    ASSERT_EQ(OnLoop([&] { return Controller(0).InitSlave(); }), 0);
    EXPECT_EQ(State(0), Ready);
    EXPECT_EQ(View(0).TextNow(IDC_STATUS), u"en-ready");
    // InitSlave returning 0 does not prove that the slave has already written its own note, so the
    // note is awaited before the list is read.
    ASSERT_TRUE(WaitUntil([&] { return dir.HasNote(" ready"); }));
    const std::vector<std::string> notes = dir.Notes();
    ASSERT_FALSE(notes.empty());
    // One argument after the path, however many blanks the path holds: the block's
    // descriptor. The block names six descriptors, all open in the slave, and its
    // reserved words are zero.
    EXPECT_NE(notes[0].find(" start argc=2 fd="), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find(" version=10400 index=0 reserved=0,0,0 named_open=6"),
              std::string::npos)
        << notes[0];
    Restart();
  }
}

TEST_F(SlaveLaunch, SecondLaunchIsRefusedUnlessUninitialized) {
  ClientDir dir(FakeSlavePath());
  Prepare(dir, 1);
  AddSlot(0);
  ASSERT_EQ(OnLoop([&] { return Controller(0).InitSlave(); }), 0);
  const pid_t first = Controller(0).SlavePid();
  // The state is overwritten by hand while the first slave still runs, so the refusal has to
  // follow from the state alone. A refused call must leave both that state and the running slave's
  // pid as they were.
  for (std::int32_t state : {Ready, Processing, Waiting}) {
    Client().ProcessorRuntime[0].State = state;
    EXPECT_EQ(OnLoop([&] { return Controller(0).InitSlave(); }), -1) << state;
    EXPECT_EQ(State(0), state);
    EXPECT_EQ(Controller(0).SlavePid(), first);
  }
  EXPECT_EQ(SlaveStarts(dir).size(), 1u);
}

TEST_F(SlaveLaunch, MissingSlaveFailsAtProcessCreation) {
  ClientDir dir(FakeSlavePath());
  Prepare(dir, 1);
  std::filesystem::remove(dir.Path() + "/Velmorant Core");
  AddSlot(0);
  OnLoop([&] { Controller(0).OnTimer(0); });
  EXPECT_EQ(State(0), Uninitialized);
  EXPECT_EQ(View(0).CaptionNow(), u"en-initfailed");
  EXPECT_FALSE(View(0).EnabledNow());
  EXPECT_EQ(Controller(0).SlavePid(), -1);
}

// A slave that ends before it is ready ends the wait at once with 4; its exit code
// decides whether a new one follows a second later.
TEST_F(SlaveLaunch, EndBeforeReadyGivesFourAndTheExitCodeDecidesTheRestart) {
  struct Case {
    int exitCode;
    const char* key;
    bool restarts;
  } cases[] = {{1, "comprecover", true},
               {EXIT_PROCESSDOWN, "compprocessisdown", false},
               {EXIT_VERMISMATCH, "compverdismatch", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitCode);
    ClientDir dir(FakeSlavePath());
    dir.Configure("exit_before_ready=" + std::to_string(c.exitCode) + "\n");
    Prepare(dir, 1);
    AddSlot(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OnLoop([&] { return Controller(0).InitSlave(); }), 4);
    // The time covers launch and wait together, so a 4 that came only after five seconds or more
    // would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // InitSlave may return before the end of the process is fully handled, hence the wait. The
    // state is then read without one, so the slot must already be Uninitialized when the pid turns
    // -1.
    ASSERT_TRUE(WaitUntil([&] { return Controller(0).SlavePid() == -1; }));
    EXPECT_EQ(State(0), Uninitialized);
    ASSERT_TRUE(WaitUntil([&] { return View(0).TextNow(IDC_STATUS) == u"en-uninitialized"; }));
    EXPECT_FALSE(View(0).EnabledNow());
    EXPECT_TRUE(Logged(dir, "[P0]", std::string("en-") + c.key));
    ASSERT_TRUE(WaitUntil([&] { return !Balloons().Shown().empty(); }));
    EXPECT_EQ(Balloons().Shown().back(), std::make_pair(std::string("en-") + c.key, NIIF_ERROR));
    if (c.restarts) {
      // The script still holds exit code 1, so each relaunched slave ends the same way and the
      // count can pass 2.
      EXPECT_TRUE(WaitUntil([&] { return SlaveStarts(dir).size() >= 2; }, 5s));
      EXPECT_GE(View(0).Count("settimer 0 1000"), 1);
    } else {
      // The pause outlasts the 1000 ms restart delay, so an unwanted relaunch would show up as a
      // second start.
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(SlaveStarts(dir).size(), 1u);
      EXPECT_EQ(View(0).Count("settimer 0 1000"), 0);
    }
    Restart();
  }
}

TEST_F(SlaveLaunch, EndAfterReadyReleasesTheSlot) {
  struct Case {
    // After ready even exit code 0 brings a new launch, while a version mismatch still does not.
    int exitCode;
    bool restarts;
  } cases[] = {{0, true}, {EXIT_VERMISMATCH, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitCode);
    ClientDir dir(FakeSlavePath());
    dir.Configure("exit_after_ready=" + std::to_string(c.exitCode) + "\n");
    Prepare(dir, 1);
    Client().ProcessorSettings[0].Enable = false;
    AddSlot(0);
    OnLoop([&] { Controller(0).OnTimer(0); });
    EXPECT_EQ(View(0).CaptionNow(), u"en-start");  // launched with Enable off
    // The disabled page is the signal that the end was handled. Status and state are read right
    // after it, before a relaunch can change them.
    ASSERT_TRUE(WaitUntil([&] { return !View(0).EnabledNow(); }));
    EXPECT_EQ(View(0).TextNow(IDC_STATUS), u"en-uninitialized");
    EXPECT_EQ(State(0), Uninitialized);
    if (c.restarts) {
      EXPECT_TRUE(WaitUntil([&] { return SlaveStarts(dir).size() >= 2; }, 5s));
    } else {
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(SlaveStarts(dir).size(), 1u);
      EXPECT_EQ(View(0).CaptionNow(), u"en-start");
      EXPECT_FALSE(View(0).EnabledNow());
    }
    Restart();
  }
}

}  // namespace
}  // namespace velmorant::testing
