// The processor page's state machine against real slave processes: taking work units,
// Start and Stop, waiting for work, refusals, restarts that resume from a checkpoint,
// the display formats and a change of language.

#include <signal.h>

#include <chrono>
#include <filesystem>

#include "cache/CacheOperations.h"
#include "platform/TextCodec.h"
#include "settings/SettingsStore.h"
#include "slave/FakeWork.h"
#include "slave/SlaveTestSupport.h"
#include "state/ClientState.h"

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;

// A slave that keeps computing until it is stopped.
constexpr const char* kHolding = "steps=1000\nstep_ms=100000\n";

class SlaveController : public SlaveFixture {
 protected:
  void Launch(int slot) {
    OnLoop([&] {
      Controller(slot).OnInitDialog();
      Controller(slot).OnTimer(0);
    });
  }
  int Notes(const ClientDir& dir, const std::string& part) {
    int n = 0;
    for (const auto& line : dir.Notes()) n += line.find(part) != std::string::npos;
    return n;
  }
};

TEST_F(SlaveController, TwoProcessorsOneWorkUnit) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("steps=10\nstep_ms=50\nsave_every=3\n");
  Prepare(dir, 2);
  AddWorkUnit("only", 1, 0, 1000);
  AddSlot(0);
  AddSlot(1);
  Launch(0);
  Launch(1);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == Waiting || State(1) == Waiting; }));
  OnLoop([] {});  // the begin that set Waiting runs on the loop and has now returned
  const int waiting = State(0) == Waiting ? 0 : 1;
  const int working = 1 - waiting;
  EXPECT_EQ(State(working), Processing);
  EXPECT_TRUE(Logged(dir, "[P" + std::to_string(waiting) + "]", "en-nowuincache"));
  EXPECT_EQ(View(waiting).TextNow(IDC_STATUS), u"en-waiting");
  EXPECT_EQ(View(waiting).CaptionNow(), u"en-stop");
  EXPECT_TRUE(View(waiting).EnabledNow());
  EXPECT_EQ(View(waiting).Count("settimer 2 1200000"), 1);
  EXPECT_TRUE(Client().EV_download.IsSet());
  EXPECT_EQ(View(working).TextNow(IDC_WUID), u"only");
  ASSERT_TRUE(WaitUntil([&] { return CachedRecord("only").State == WU_FINISHED; }));
  FakeWork expected{0, 0, 1000, 0, 0, 0, 0, 0};
  expected.Advance(1000);
  EXPECT_EQ(CachedRecord("only").High, expected.High);
  // With Enable on the working slot looks for the next unit and finds none either.
  EXPECT_TRUE(WaitUntil([&] { return State(working) == Waiting; }));
}

TEST_F(SlaveController, HighestPriorityFirstTheEarlierOnTies) {
  struct Case {
    int first, second;
    const char16_t* taken;
  } cases[] = {{128, 200, u"b"}, {128, 128, u"a"}, {200, 128, u"a"}, {-1, -5, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
    ClientDir dir(FakeSlavePath());
    dir.Configure(kHolding);
    Prepare(dir, 1);
    AddWorkUnit("a", 1, 100, 200, c.first);
    AddWorkUnit("b", 1, 300, 400, c.second);
    AddSlot(0);
    Launch(0);
    if (c.taken == nullptr) {
      ASSERT_TRUE(WaitUntil([&] { return State(0) == Waiting; }));
      EXPECT_EQ(Notes(dir, " cmd 1 "), 0);
    } else {
      ASSERT_TRUE(WaitUntil([&] { return View(0).TextNow(IDC_WUID) == c.taken; }));
      EXPECT_EQ(State(0), Processing);
      EXPECT_EQ(Notes(dir, c.taken == std::u16string(u"b") ? " cmd 1 cur=300" : " cmd 1 cur=100"),
                1);
    }
    Restart();
  }
}

TEST_F(SlaveController, StopAndStartAreSavedAndTheUnitResumes) {
  ClientDir dir(FakeSlavePath());
  // As "Velmorant Core" does, the stop's checkpoint goes out before the stop's answer.
  dir.Configure("steps=1000\nstep_ms=20\nsave_every=1000\nstop_save_first=1\n");
  Prepare(dir, 1);
  LoadSettings();  // no config.ini: defaults, and from now on saves are allowed
  Prepare(dir, 1);
  AddWorkUnit("wu", 1, 0, 1'000'000);
  AddSlot(0);
  Launch(0);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == Processing; }));
  ASSERT_TRUE(WaitUntil([&] { return Client().ProcessorRuntime[0].Current.load() > 0; }));

  OnLoop([&] { Controller(0).OnStartStop(); });  // caption "stop": Stop
  EXPECT_EQ(Notes(dir, " cmd 2 "), 1);
  EXPECT_EQ(State(0), Ready);
  EXPECT_EQ(View(0).TextNow(IDC_STATUS), u"en-ready");
  EXPECT_EQ(View(0).CaptionNow(), u"en-start");
  EXPECT_TRUE(View(0).EnabledNow());
  EXPECT_EQ(View(0).Count("text 1003 en-stopping"), 1);
  EXPECT_EQ(View(0).Count("repaint"), 1);
  EXPECT_FALSE(Client().ProcessorSettings[0].Enable.load());
  EXPECT_EQ(dir.ConfigValue("P0", "Enable"), "0");
  // The slave's last checkpoint before it stopped is in the cache.
  ASSERT_TRUE(WaitUntil([&] { return CachedRecord("wu").Current > 0; }));
  const std::int64_t checkpoint = CachedRecord("wu").Current;

  OnLoop([&] { Controller(0).OnStartStop(); });  // caption "start": Start
  EXPECT_EQ(dir.ConfigValue("P0", "Enable"), "1");
  EXPECT_EQ(View(0).Count("settimer 1 100"), 1);
  ASSERT_TRUE(WaitUntil([&] { return Notes(dir, " cmd 1 ") == 2; }));
  EXPECT_EQ(Notes(dir, " cmd 1 cur=" + std::to_string(checkpoint) + " "), 1);
  EXPECT_TRUE(WaitUntil([&] { return State(0) == Processing; }));
  // The page's own commands carry the sync flag and never touch the reserved byte.
  EXPECT_EQ(Notes(dir, " sync=1 reserved=0"), 3);
}

// Every download arms the take-work timer of each enabled slot; a slot that keeps
// finding nothing says so once per wait, not once per try.
TEST_F(SlaveController, AWaitingSlotLogsItsWaitOnce) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("steps=2\nstep_ms=20\n");
  Prepare(dir, 1);
  AddSlot(0);
  Launch(0);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == Waiting; }));
  auto count = [&](const std::string& key) {
    const std::string log = dir.ReadFile("GUILog.txt");
    int n = 0;
    for (std::size_t at = log.find("[P0]" + key); at != std::string::npos;
         at = log.find("[P0]" + key, at + 1))
      ++n;
    return n;
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    OnLoop([&] { Controller(0).OnTimer(1); });
    OnLoop([&] { Controller(0).OnTimer(2); });
  }
  EXPECT_EQ(State(0), Waiting);
  EXPECT_EQ(count("en-nowuincache"), 1);
  EXPECT_EQ(count("en-assignwu"), 1);

  // A unit arrives, is computed, and the slot waits again: a new wait, said again.
  AddWorkUnit("late", 1, 0, 100);
  OnLoop([&] { Controller(0).OnTimer(1); });
  ASSERT_TRUE(WaitUntil([&] { return CachedRecord("late").State == WU_FINISHED; }));
  ASSERT_TRUE(WaitUntil([&] { return State(0) == Waiting && count("en-nowuincache") == 2; }));
  // The try that ended the first wait is quiet too; the one after the unit is not.
  EXPECT_EQ(count("en-assignwu"), 2);
}

TEST_F(SlaveController, StopWhileWaitingSendsNothing) {
  ClientDir dir(FakeSlavePath());
  Prepare(dir, 1);
  AddSlot(0);
  Launch(0);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == Waiting; }));
  OnLoop([&] { Controller(0).OnStartStop(); });
  EXPECT_EQ(Notes(dir, " cmd "), 0);
  EXPECT_EQ(State(0), Ready);
  EXPECT_EQ(View(0).Count("killtimer 2"), 1);
  EXPECT_EQ(View(0).CaptionNow(), u"en-start");
  EXPECT_EQ(View(0).TextNow(IDC_STATUS), u"en-ready");
  EXPECT_TRUE(Logged(dir, "[P0]", "en-stopcomp"));
}

TEST_F(SlaveController, EnableOffWaitsForStart) {
  ClientDir dir(FakeSlavePath());
  dir.Configure(kHolding);
  Prepare(dir, 1);
  Client().ProcessorSettings[0].Enable = false;
  AddWorkUnit("wu", 1, 0, 100);
  AddSlot(0);
  Launch(0);
  EXPECT_EQ(View(0).CaptionNow(), u"en-start");
  EXPECT_TRUE(View(0).EnabledNow());
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(State(0), Ready);
  EXPECT_EQ(Notes(dir, " cmd "), 0);
  OnLoop([&] { Controller(0).OnStartStop(); });
  EXPECT_TRUE(WaitUntil([&] { return State(0) == Processing; }));
}

TEST_F(SlaveController, RefusedBeginOffersStart) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("refuse=7\n");
  Prepare(dir, 1);
  Client().ProcessorSettings[0].Enable = false;
  AddWorkUnit("wu", 1, 0, 100);
  AddSlot(0);
  Launch(0);
  EXPECT_EQ(OnLoop([&] { return Controller(0).AssignAndBegin(); }), 7);
  EXPECT_EQ(State(0), Ready);
  EXPECT_EQ(View(0).TextNow(IDC_STATUS), u"en-cannotcomp");
  EXPECT_EQ(View(0).CaptionNow(), u"en-start");
  EXPECT_TRUE(View(0).EnabledNow());
}

// A timer 1 that fires while the slot has no slave takes no unit and sends nothing.
TEST_F(SlaveController, TakeWorkTimerWithoutASlaveDoesNothing) {
  struct Case {
    const char* conf;
    bool removeSlave;
  } cases[] = {{"exit_after_ready=102\n", false}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    ClientDir dir(FakeSlavePath());
    dir.Configure(c.conf);
    if (c.removeSlave) std::filesystem::remove(dir.Path() + "/Velmorant Core");
    Prepare(dir, 1);
    Client().ProcessorSettings[0].Enable = false;
    AddWorkUnit("wu", 1, 0, 100);
    AddSlot(0);
    Launch(0);
    ASSERT_TRUE(
        WaitUntil([&] { return Controller(0).SlavePid() == -1 && State(0) == Uninitialized; }));
    std::this_thread::sleep_for(200ms);
    const auto before = View(0).Events().size();
    OnLoop([&] { Controller(0).OnTimer(1); });
    EXPECT_EQ(State(0), Uninitialized);
    EXPECT_TRUE(Client().ProcessorRuntime[0].ID.Empty());
    EXPECT_FALSE(Client().ProcessorSettings[0].Enable.load());
    const auto events = View(0).Events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().what, "killtimer 1");
    Restart();
  }
}

// A slave killed in the middle is replaced a second later and the unit resumes from its
// last checkpoint, ending with the values of an uninterrupted run.
TEST_F(SlaveController, KilledSlaveResumesFromItsCheckpoint) {
  ClientDir dir(FakeSlavePath());
  dir.Configure("steps=40\nstep_ms=15\nsave_every=4\n");
  Prepare(dir, 1);
  AddWorkUnit("wu", 5, 10'000, 50'000);
  AddSlot(0);
  Launch(0);
  ASSERT_TRUE(WaitUntil([&] { return CachedRecord("wu").Current > 10'000; }));
  ASSERT_TRUE(WaitUntil(
      [&] { return Client().ProcessorRuntime[0].Current.load() > CachedRecord("wu").Current; }));
  const pid_t first = Controller(0).SlavePid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return SlaveStarts(dir).size() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return CachedRecord("wu").State == WU_FINISHED; }, 20s));
  // The second slave began at a checkpoint of the first, not at From.
  std::vector<std::string> begins;
  for (const auto& line : dir.Notes())
    if (line.find(" cmd 1 ") != std::string::npos) begins.push_back(line);
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_EQ(begins[0].find(" cmd 1 cur=10000 "), begins[0].find(" cmd 1 "));
  EXPECT_EQ(begins[1].find(" cmd 1 cur=10000 "), std::string::npos) << begins[1];
  FakeWork expected{10'000, 10'000, 50'000, 0, 0, 0, 0, 0};
  expected.Advance(40'000);
  const WorkUnit r = CachedRecord("wu");
  EXPECT_EQ(r.Current, 50'000);
  EXPECT_EQ(r.High, expected.High);
  EXPECT_EQ(r.Mid, expected.Mid);
  EXPECT_EQ(r.Low, expected.Low);
  EXPECT_EQ(r.Opn, expected.Opn);
  EXPECT_TRUE(Logged(dir, "[P0]", "en-comprecover"));
}

TEST_F(SlaveController, RefreshShowsTheRuntimeRecord) {
  struct Case {
    std::int64_t from, current, to, cpuTime, opn;
    const char16_t *cpu, *percent;
    int bar;
  } cases[] = {{100, 99, 200, 0, 5, u"0:00", u"100.00%", 10000},
               {100, 100, 200, 36'000'000'000, 0, u"1:00:00", u"0.00%", 0},
               {0, 250, 1000, 1'234'000'000, 77, u"2:03", u"25.00%", 2500}};
  ClientDir dir(FakeSlavePath());
  Prepare(dir, 1);
  AddSlot(0);
  for (const Case& c : cases) {
    ProcessorRuntime& rt = Client().ProcessorRuntime[0];
    rt.From = c.from;
    rt.Current = c.current;
    rt.To = c.to;
    rt.CpuTime = c.cpuTime;
    rt.Opn = c.opn;
    EXPECT_EQ(OnLoop([&] { return Controller(0).OnRefreshCPU(); }), 0);
    EXPECT_EQ(View(0).TextNow(IDC_CURRENT), U16(std::to_string(c.current)));
    EXPECT_EQ(View(0).TextNow(IDC_CPUTIME), c.cpu);
    EXPECT_EQ(View(0).TextNow(IDC_OPS), U16(std::to_string(c.opn)));
    EXPECT_EQ(View(0).TextNow(IDC_PERCENT), c.percent);
    EXPECT_EQ(View(0).ProgressNow(), c.bar);
  }
}

TEST_F(SlaveController, LanguageChangeRelabelsKnownTexts) {
  ClientDir dir(FakeSlavePath());
  dir.Configure(kHolding);
  Prepare(dir, 1);
  AddWorkUnit("wu", 1, 0, 100);
  AddSlot(0);
  Launch(0);
  ASSERT_TRUE(WaitUntil([&] { return State(0) == Processing; }));
  EXPECT_EQ(View(0).TextNow(IDC_LABEL_CPUTIME), u"en-cputime");
  Client().Languages.SelectLanguage(u"XX");
  OnLoop([&] { Controller(0).ApplyTexts(true); });
  EXPECT_EQ(View(0).TextNow(IDC_STATUS), u"xx-processing");
  EXPECT_EQ(View(0).CaptionNow(), u"xx-stop");
  EXPECT_EQ(View(0).TextNow(IDC_STATUS_LABEL), u"xx-status");
  EXPECT_EQ(View(0).TextNow(IDC_LABEL_AFFINITY), u"xx-affinity");
  // A text that is none of the keys stays; the button still acts by its caption.
  OnLoop([&] { View(0).SetText(IDC_STATUS, u"something else"); });
  Client().Languages.SelectLanguage(u"EN");
  OnLoop([&] { Controller(0).ApplyTexts(true); });
  EXPECT_EQ(View(0).TextNow(IDC_STATUS), u"something else");
  EXPECT_EQ(View(0).CaptionNow(), u"en-stop");
  OnLoop([&] { Controller(0).OnStartStop(); });
  EXPECT_EQ(State(0), Ready);
}

}  // namespace
}  // namespace velmorant::testing
