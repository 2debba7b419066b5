#include <signal.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "cache/CacheOperations.h"
#include "slave/ProcessorController.h"
#include "ui/AccountTestSupport.h"
#include "ui/CMainDlg.h"
#include "ui/CPage_CPU.h"
#include "ui/CSheet.h"
#include "ui/ChangeUser.h"
#include "ui/QtText.h"
#include "ui/TimeLeft.h"
#include "ui/UiTestSupport.h"
#include "ui/UserPageBase.h"

namespace velmorant {
namespace {

// Slaves start and answer within a second or two; a loaded machine gets more time.
bool PumpUntil(const std::function<bool()>& done, int milliseconds = 15000) {
  return uitest::PumpUntil(done, milliseconds);
}

constexpr char kExpire[] = "2099-01-01 00:00:00";

// Pages hold their changes while they cannot be seen: a page is brought on screen (its
// tab made current, its window or the page alone shown) before its widgets are read.
CPage_CPU& BringOnScreen(CPage_CPU& page) {
  for (QWidget* w = page.parentWidget(); w != nullptr; w = w->parentWidget())
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) tabs->setCurrentWidget(&page);
  page.window()->show();
  return page;
}
std::u16string FieldText(CPage_CPU& page, int id) {
  return FromQString(BringOnScreen(page).findChild<QLineEdit*>(QString::number(id))->text());
}
QPushButton& Button(CPage_CPU& page) {
  return *page.findChild<QPushButton*>("1012");
}
std::int32_t State(int slot) {
  return Client().ProcessorRuntime[slot].State.load();
}
// Timers and clicks run on the page's worker, never on the window thread: waits until
// the worker has carried them out and their display changes have reached the page.
bool Settle(CPage_CPU& page) {
  if (!PumpUntil([&] { return page.WorkerIdle(); })) return false;
  uitest::PumpFor(50);
  return true;
}
std::int64_t CachedCurrent(const char* id) {
  std::lock_guard lock(Client().CacheMutex);
  const WorkUnitCache& cache = Client().WorkUnitCache;
  for (int i = 0; i < cache.count; ++i)
    if (std::string_view(id) == cache.slots[i].ID) return cache.slots[i].Current;
  return -1;
}

class ProcessorPageTest : public uitest::UiFixture {
 protected:
  // The commands the test slave has been given, in order ("1" begin, "2" stop).
  std::vector<std::string> SlaveCommands() {
    std::vector<std::string> codes;
    std::istringstream notes(uitest::ReadText(Path("slave-notes.txt")));
    std::string line;
    while (std::getline(notes, line)) {
      const auto at = line.find(" cmd ");
      if (at != std::string::npos) codes.push_back(line.substr(at + 5, 1));
    }
    return codes;
  }
  void UseTestSlave(const std::string& conf) {
    InstallSlave(std::string(VELMORANT_TESTS_BIN_DIR) + "/fake_slave");
    uitest::WriteText(Path("fake-slave.conf"), conf);
  }
  static std::string LogLine(int slot, std::u16string_view key) {
    return "[P" + std::to_string(slot) + "]" + Utf16ToUtf8(Text(key));
  }
};

TEST_F(ProcessorPageTest, TwoProcessorsOneUnitOneComputesTheOtherWaits) {
  InstallSlave();
  LoadConfig();
  // Far too long to finish during the test.
  ASSERT_EQ(
      AddWU("wu-long", 1, 1000000000000, 1000000000000, 1100000000000, 0, 0, 0, 0, 0, kExpire), 0);
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  ASSERT_TRUE(PumpUntil(
      [] {
        return (State(0) == Processing && State(1) == Waiting) ||
               (State(0) == Waiting && State(1) == Processing);
      },
      15000))
      << State(0) << " " << State(1);
  const int busy = State(0) == Processing ? 0 : 1;
  CPage_CPU& computing = *window.Sheet().ProcessorPage(busy);
  CPage_CPU& waiting = *window.Sheet().ProcessorPage(1 - busy);
  ASSERT_TRUE(Settle(computing));
  ASSERT_TRUE(Settle(waiting));

  EXPECT_EQ(FieldText(computing, 1003), Text(u"processing"));
  EXPECT_EQ(FieldText(computing, 1004), u"wu-long");
  EXPECT_EQ(FieldText(computing, 1005), u"1000000000000");
  EXPECT_EQ(FieldText(computing, 1006), u"1100000000000");
  EXPECT_EQ(FieldText(computing, 1011), U16(kExpire));
  EXPECT_EQ(FromQString(Button(computing).text()), Text(u"stop"));
  EXPECT_TRUE(Button(computing).isEnabled());

  EXPECT_EQ(FieldText(waiting, 1003), Text(u"waiting"));
  EXPECT_EQ(FromQString(Button(waiting).text()), Text(u"stop"));
  EXPECT_TRUE(Button(waiting).isEnabled());
  EXPECT_TRUE(waiting.TimerActive(2));
  EXPECT_EQ(waiting.TimerInterval(2), 1200000);
  EXPECT_TRUE(PumpUntil([&] {
    return uitest::ReadText(Path("GUILog.txt")).find(LogLine(1 - busy, u"nowuincache")) !=
           std::string::npos;
  }));

  // The slave's progress reaches the page and, through the next poll, the tray.
  ASSERT_TRUE(PumpUntil([&] { return FieldText(computing, 1007) != u"1000000000000"; }, 10000));
  EXPECT_FALSE(FieldText(computing, 1008).empty());
  const std::u16string percent = FieldText(computing, 1010);
  EXPECT_EQ(percent.back(), u'%');
  window.OnTimer(1);
  EXPECT_TRUE(window.TrayBusy());
  EXPECT_NE(window.TrayRecord().tip.find(U16(" P" + std::to_string(busy) + " ")),
            std::u16string::npos);
}

TEST_F(ProcessorPageTest, ComputesAUnitToItsExactResult) {
  InstallSlave();
  LoadConfig();
  Client().DeviceInfo.ProcessorCount = 1;
  // The primes below one million: 78498 of them, summing to 37550402023.
  ASSERT_EQ(AddWU("wu-primes", 1, 2, 2, 1000000, 0, 0, 0, 0, 0, kExpire), 0);
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  FinishedWorkUnit done{};
  ASSERT_TRUE(PumpUntil([&] { return GetFinishedWUfromlocal(done) == 0; }, 30000));
  EXPECT_STREQ(done.ID, "wu-primes");
  EXPECT_EQ(done.High, 0);
  EXPECT_EQ(done.Mid, 0);
  EXPECT_EQ(done.Low, 37550402023);
  EXPECT_EQ(done.Opn, 78498);
  CPage_CPU& page = *window.Sheet().ProcessorPage(0);
  // Nothing more to take: the processor waits for the cache to fill.
  EXPECT_TRUE(PumpUntil([] { return State(0) == Waiting; }, 10000));
  EXPECT_EQ(FieldText(page, 1004), u"wu-primes") << "the last unit's fields stay";
  EXPECT_NE(uitest::ReadText(Path("cache.txt")).find("wu-primes"), std::string::npos);
}

// Changing the user while a processor computes: the user agrees to stop, the slave is
// told to stop (and saves its position), and the processor computes again, here after
// a cancelled dialog or in the successor, which reads Enable from the saved settings.
TEST_F(ProcessorPageTest, ChangeOfUserHoldsComputingProcessorsAndResumesThem) {
  UseTestSlave("steps=100000\nstep_ms=20\n");
  LoadConfig("[User]\nName=olduser\n");
  Client().DeviceInfo.ProcessorCount = 1;
  ASSERT_EQ(AddWU("wu-a", 1, 0, 0, 1000000, 0, 0, 0, 0, 0, kExpire), 0);
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  // Far enough into the unit that a saved position shows.
  ASSERT_TRUE(PumpUntil([] { return State(0) == Processing && CachedCurrent("wu-a") > 0; }));
  auto count = [&](const std::string& code) {
    const std::vector<std::string> codes = SlaveCommands();
    return std::count(codes.begin(), codes.end(), code);
  };
  {
    uitest::ModalDriver cancelling;  // agrees to stop, then cancels the dialog
    EXPECT_EQ(ChangeUser(window, "/bin/true"), ChangeUserResult::Cancelled);
    ASSERT_EQ(cancelling.boxes().size(), 1u);
    EXPECT_EQ(cancelling.boxes()[0].key, "stopallcpuask");
  }
  EXPECT_EQ(count("2"), 1) << "the computing slave was stopped";
  EXPECT_TRUE(Client().ProcessorSettings[0].Enable.load());
  EXPECT_TRUE(PumpUntil([&] { return State(0) == Processing && count("1") == 2; }))
      << "the cancelled change resumes the processor";
  // The second begin carries the position the stop saved, not the unit's start.
  std::vector<long long> begins;
  {
    std::istringstream notes(uitest::ReadText(Path("slave-notes.txt")));
    std::string line;
    while (std::getline(notes, line)) {
      const auto at = line.find(" cmd 1 cur=");
      if (at != std::string::npos) begins.push_back(std::stoll(line.substr(at + 11)));
    }
  }
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_EQ(begins[0], 0);
  EXPECT_GT(begins[1], 0);

  uitest::ModalDriver changing([](Cdlgchangeuser& d) {
    uitest::AccountEntry{true, "alice", "pw", "", ""}.FillAndConfirm(d);
  });
  EXPECT_EQ(ChangeUser(window, "/bin/true"), ChangeUserResult::Changed);
  EXPECT_EQ(count("2"), 2);
  EXPECT_EQ(ConfigInt(u"P0", u"Enable"), 1) << "the successor starts it again";
  // The position stays in the cache, where the successor resumes from.
  EXPECT_GE(CachedCurrent("wu-a"), begins[1]);
  EXPECT_NE(uitest::ReadText(Path("cache.txt")).find("wu-a"), std::string::npos);
}

TEST(TimeLeft, EstimatedFromTheRateSoFar) {
  constexpr std::int64_t kSecond = 10000000;  // CPU time counts 100 ns units
  const struct {
    std::int64_t from, current, to, cpuTime;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {0, 250, 1000, 10 * kSecond, 30},               // a quarter in 10 s: 30 s to go
      {1000, 1500, 2000, 90 * kSecond, 90},           // half done: as long again
      {0, 1, 1000000, kSecond, 999999},               // rounded up, never early
      {0, 3, 10, kSecond, 3},                         // 7/3 s is 2.33 s: shown as 3
      {0, 1000, 1000, 5 * kSecond, 0},                // done
      {0, 0, 1000, 5 * kSecond, std::nullopt},        // nothing done yet: no rate
      {500, 400, 1000, 5 * kSecond, std::nullopt},    // before its start
      {0, 500, 1000, 0, std::nullopt},                // no time measured yet
      {0, 1, INT64_MAX, kSecond, std::nullopt},       // centuries: no estimate
      {INT64_MIN, 0, INT64_MAX, 100 * kSecond, 100},  // the widest range does not overflow
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecondsLeft(c.from, c.current, c.to, c.cpuTime), c.seconds)
        << c.from << " " << c.current << " " << c.to;
  }
  const struct {
    std::int64_t seconds;
    const char16_t* text;
  } formats[] = {{0, u"0:00"},           {59, u"0:59"},         {60, u"1:00"},
                 {3599, u"59:59"},       {3600, u"1:00:00"},    {86399, u"23:59:59"},
                 {86400, u"1d 0:00:00"}, {90061, u"1d 1:01:01"}};
  for (const auto& f : formats) EXPECT_EQ(FormatTimeLeft(f.seconds), f.text) << f.seconds;
}

TEST_F(ProcessorPageTest, ComputingPageShowsTheTimeLeftAndDropsItWhenStopped) {
  UseTestSlave("steps=100000\nstep_ms=20\n");
  LoadConfig();
  Client().DeviceInfo.ProcessorCount = 1;
  ASSERT_EQ(AddWU("wu-a", 1, 0, 0, 1000000, 0, 0, 0, 0, 0, kExpire), 0);
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  CPage_CPU& page = *window.Sheet().ProcessorPage(0);
  EXPECT_EQ(page.findChild<QLabel*>("1028")->text(), ToQString(Text(u"timeleft")));
  ASSERT_TRUE(PumpUntil([&] { return !FieldText(page, CPage_CPU::kTimeLeftId).empty(); }));
  // A time in the page's format (the estimate itself is checked by value above).
  const QString shown = ToQString(FieldText(page, CPage_CPU::kTimeLeftId));
  EXPECT_TRUE(QRegularExpression("^(\\d+d )?(\\d+:)?\\d?\\d:\\d\\d$").match(shown).hasMatch())
      << shown.toStdString();
  Button(page).click();  // Stop, carried out by the page's worker
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(State(0), Ready);
  EXPECT_EQ(FieldText(page, CPage_CPU::kTimeLeftId), u"");
}

// Laying out text nobody sees was most of the client's own processor time: a page whose
// tab is not current, or whose window is minimised, keeps the latest of each change and
// shows them when it can be seen.
TEST_F(ProcessorPageTest, PagesOutOfSightHoldTheirChangesUntilShown) {
  InstallSlave();
  LoadConfig();
  Client().DeviceInfo.ProcessorCount = 2;
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  CSheet& sheet = window.Sheet();
  sheet.setCurrentWidget(sheet.UserPage());
  CPage_CPU& page = *sheet.ProcessorPage(1);
  ASSERT_TRUE(PumpUntil([] { return State(1) == Waiting; }));
  ASSERT_TRUE(Settle(page));
  QLineEdit& id = *page.findChild<QLineEdit*>("1004");
  QProgressBar& bar = *page.findChild<QProgressBar*>("1002");
  const QString idBefore = id.text();
  const int barBefore = bar.value();
  auto fromWorker = [](const std::function<void()>& calls) {
    std::thread worker(calls);
    worker.join();
    uitest::PumpFor(20);
  };

  fromWorker([&] {
    page.SetText(1004, u"wu-first");
    page.SetText(1004, u"wu-held");
    page.SetProgress(2500);
  });
  EXPECT_EQ(id.text(), idBefore);
  EXPECT_EQ(bar.value(), barBefore);
  EXPECT_EQ(page.Text(1004), u"wu-held") << "the controller reads what the page will show";
  sheet.setCurrentWidget(&page);
  EXPECT_EQ(id.text(), "wu-held");
  EXPECT_EQ(bar.value(), 2500);

  window.showMinimized();
  ASSERT_TRUE(window.isMinimized());
  fromWorker([&] {
    page.SetText(1004, u"wu-while-minimised");
    page.SetProgress(7500);
  });
  EXPECT_EQ(id.text(), "wu-held");
  EXPECT_EQ(bar.value(), 2500);
  window.showNormal();
  EXPECT_EQ(id.text(), "wu-while-minimised");
  EXPECT_EQ(bar.value(), 7500);
}

TEST_F(ProcessorPageTest, StartAndStopSaveEnableAndStopOneCommand) {
  UseTestSlave("steps=100000\nstep_ms=20\n");
  LoadConfig("[P0]\nEnable=0\n");
  Client().DeviceInfo.ProcessorCount = 1;
  ASSERT_EQ(AddWU("wu-a", 1, 0, 0, 1000000, 0, 0, 0, 0, 0, kExpire), 0);
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  CPage_CPU& page = *window.Sheet().ProcessorPage(0);
  // Enable off: the launch ends with Start offered and no work unit taken.
  ASSERT_TRUE(PumpUntil([&] {
    return Button(page).isEnabled() && FromQString(Button(page).text()) == Text(u"start");
  }));
  EXPECT_EQ(State(0), Ready);
  uitest::PumpFor(700);
  EXPECT_TRUE(SlaveCommands().empty());

  Button(page).click();
  EXPECT_FALSE(Button(page).isEnabled());
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(ConfigInt(u"P0", u"Enable"), 1);
  ASSERT_TRUE(PumpUntil([] { return State(0) == Processing; }));
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(FromQString(Button(page).text()), Text(u"stop"));
  EXPECT_EQ(SlaveCommands(), std::vector<std::string>{"1"});

  Button(page).click();  // the worker waits for the slave's answer
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(State(0), Ready);
  EXPECT_EQ(ConfigInt(u"P0", u"Enable"), 0);
  EXPECT_EQ(FieldText(page, 1003), Text(u"ready"));
  EXPECT_EQ(FromQString(Button(page).text()), Text(u"start"));
  EXPECT_TRUE(Button(page).isEnabled());
  EXPECT_EQ(SlaveCommands(), (std::vector<std::string>{"1", "2"}));
  EXPECT_NE(uitest::ReadText(Path("GUILog.txt")).find(LogLine(0, u"stopcomp")), std::string::npos);
}

// Posts a call to the window thread every few milliseconds from a thread of its own and
// keeps the longest time one waited before it ran.
class WindowLatencyProbe {
 public:
  WindowLatencyProbe()
      : thread_([this] {
          while (!stop_.load()) {
            const auto sent = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(
                qApp,
                [this, sent] {
                  const auto waited = std::chrono::steady_clock::now() - sent;
                  long long ms =
                      std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
                  long long seen = longest_.load();
                  while (ms > seen && !longest_.compare_exchange_weak(seen, ms)) {
                  }
                  ran_.fetch_add(1);
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~WindowLatencyProbe() {
    stop_ = true;
    thread_.join();
    uitest::PumpFor(50);  // the last calls run while the probe still exists
  }
  long long LongestMs() const { return longest_.load(); }
  int Ran() const { return ran_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long long> longest_{0};
  std::atomic<int> ran_{0};
  std::thread thread_;
};

// The window thread never waits for a slave: not for one that takes its time to get
// ready, nor for a Stop that a stalled slave (SIGSTOP) does not answer. The stalled
// one counts as hung after the limit, is ended with a log line, and the slot gets a
// new slave.
TEST_F(ProcessorPageTest, WindowThreadNeverWaitsForASlave) {
  struct Case {
    const char* name;
    const char* conf;
    bool stallAndStop;
  };
  const Case cases[] = {
      {"a slave that never gets ready", "ready=0\n", false},
      {"a Stop that a stalled slave does not answer", "steps=100000\nstep_ms=20\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UseTestSlave(c.conf);
    LoadConfig();
    Client().DeviceInfo.ProcessorCount = 1;
    ASSERT_EQ(AddWU("wu-a", 1, 0, 0, 100000000, 0, 0, 0, 0, 0, kExpire), 0);
    ProcessorController::SetHungLimit(std::chrono::milliseconds(2500));
    CMainDlg window(uitest::OfflineWindow());
    window.show();
    CPage_CPU& page = *window.Sheet().ProcessorPage(0);
    pid_t slave = -1;
    if (c.stallAndStop) {
      ASSERT_TRUE(PumpUntil([] { return State(0) == Processing; }));
      ASSERT_TRUE(Settle(page));
      slave = page.Controller().SlavePid();
      ASSERT_GT(slave, 0);
      ASSERT_EQ(::kill(slave, SIGSTOP), 0);
    }
    {
      WindowLatencyProbe probe;
      if (c.stallAndStop) {
        Button(page).click();
      } else {
        ASSERT_TRUE(PumpUntil([&] {
          return uitest::ReadText(Path("slave-notes.txt")).find("waiting-forever") !=
                 std::string::npos;
        }));
      }
      uitest::PumpFor(1500);
      EXPECT_GT(probe.Ran(), 20);
      EXPECT_LT(probe.LongestMs(), 500) << "the window thread waited for the slave";
    }
    if (c.stallAndStop) {
      EXPECT_TRUE(PumpUntil(
          [&] {
            return uitest::ReadText(Path("GUILog.txt")).find("did not answer") != std::string::npos;
          },
          10000));
      EXPECT_TRUE(PumpUntil(
          [&] {
            const pid_t now = page.Controller().SlavePid();
            return now > 0 && now != slave && State(0) == Ready;
          },
          10000));
    }
    ProcessorController::SetHungLimit(ProcessorController::kDefaultHungLimit);
  }
}

TEST_F(ProcessorPageTest, StopWhileWaitingSendsNothing) {
  UseTestSlave("");
  LoadConfig();
  Client().DeviceInfo.ProcessorCount = 1;
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  CPage_CPU& page = *window.Sheet().ProcessorPage(0);
  ASSERT_TRUE(PumpUntil([] { return State(0) == Waiting; }));
  ASSERT_TRUE(Settle(page));
  ASSERT_TRUE(page.TimerActive(2));
  Button(page).click();
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(State(0), Ready);
  EXPECT_FALSE(page.TimerActive(2));
  EXPECT_EQ(FieldText(page, 1003), Text(u"ready"));
  EXPECT_EQ(FromQString(Button(page).text()), Text(u"start"));
  EXPECT_EQ(ConfigInt(u"P0", u"Enable"), 0);
  uitest::PumpFor(300);
  EXPECT_TRUE(SlaveCommands().empty());
}

TEST_F(ProcessorPageTest, HigherPriorityIsTakenWhereverItStands) {
  struct Case {
    int first, second;
    const char16_t* taken;
  } cases[] = {{128, 200, u"wu-second"}, {200, 128, u"wu-first"}, {150, 150, u"wu-first"}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    UseTestSlave("steps=100000\nstep_ms=20\n");
    LoadConfig();
    Client().DeviceInfo.ProcessorCount = 1;
    ASSERT_EQ(AddWU("wu-first", 1, 0, 0, 1000, 0, 0, 0, 0, 0, kExpire), 0);
    ASSERT_EQ(AddWU("wu-second", 1, 0, 0, 1000, 0, 0, 0, 0, 0, kExpire), 0);
    {
      std::lock_guard lock(Client().CacheMutex);
      Client().WorkUnitCache.slots[0].Priority = c.first;
      Client().WorkUnitCache.slots[1].Priority = c.second;
    }
    CMainDlg window(uitest::OfflineWindow());
    window.show();
    ASSERT_TRUE(PumpUntil([] { return State(0) == Processing; }));
    ASSERT_TRUE(Settle(*window.Sheet().ProcessorPage(0)));
    EXPECT_EQ(FieldText(*window.Sheet().ProcessorPage(0), 1004), c.taken)
        << c.first << " vs " << c.second;
  }
}

// No slave here: the page alone, driven as its monitor threads drive it.
class ProcessorPageAloneTest : public uitest::UiFixture {};

TEST_F(ProcessorPageAloneTest, ProgressFormatsAsShown) {
  struct Case {
    std::int64_t from, current, to, cpuTime, opn;
    const char16_t *current_text, *cpu, *ops, *percent;
    int bar;
  } cases[] = {
      {100, 100, 200, 0, 0, u"100", u"0:00", u"0", u"0.00%", 0},
      {100, 50, 200, 10000000, 3, u"50", u"0:01", u"3", u"100.00%", 10000},
      {0, 500, 1000, 36000000000, 7, u"500", u"1:00:00", u"7", u"50.00%", 5000},
      {0, 1, 3, 600000000, 1, u"1", u"1:00", u"1", u"33.33%", 3333},
      {0, 2, 3, 7540000000, 2, u"2", u"12:34", u"2", u"66.67%", 6666},
      {0, 1000, 1000, 111090000000, 9, u"1000", u"3:05:09", u"9", u"100.00%", 10000},
      {-50, 0, 50, 359990000000, 123456789012, u"0", u"9:59:59", u"123456789012", u"50.00%", 5000},
  };
  CPage_CPU page(0);
  for (const Case& c : cases) {
    ProcessorRuntime& rt = Client().ProcessorRuntime[0];
    rt.From = c.from;
    rt.Current = c.current;
    rt.To = c.to;
    rt.CpuTime = c.cpuTime;
    rt.Opn = c.opn;
    // Sent from another thread, as the receiving thread does; it returns once shown.
    std::atomic<bool> shown{false};
    std::thread sender([&] {
      page.SendRefreshCpu();
      shown = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return shown.load(); }));
    sender.join();
    EXPECT_EQ(FieldText(page, 1007), c.current_text);
    EXPECT_EQ(FieldText(page, 1008), c.cpu) << c.cpuTime;
    EXPECT_EQ(FieldText(page, 1009), c.ops);
    EXPECT_EQ(FieldText(page, 1010), c.percent) << c.from << " " << c.current << " " << c.to;
    EXPECT_EQ(page.findChild<QProgressBar*>("1002")->value(), c.bar);
  }
}

TEST_F(ProcessorPageAloneTest, LanguageChangeRelabelsKnownTexts) {
  struct Case {
    std::u16string status, caption;             // as shown before the change
    std::u16string_view statusKey, captionKey;  // empty: the text must stay
  } cases[] = {
      {Text(u"processing"), Text(u"stop"), u"processing", u"stop"},
      {Text(u"waiting"), Text(u"start"), u"waiting", u"start"},
      {Text(u"uninitialized"), Text(u"initfailed"), u"uninitialized", u"initfailed"},
      {u"no such text", u"neither", u"", u""},
  };
  for (const Case& c : cases) {
    Client().Languages.SelectLanguage(u"EN");
    CPage_CPU page(0);
    page.ApplyTexts(false);
    page.SetText(1003, c.status);
    page.SetButtonCaption(c.caption);
    Client().Languages.SelectLanguage(u"DE");
    ASSERT_NE(Text(u"processing"), Client().Languages.LookupPrevious(u"processing"));
    page.ApplyTexts(true);
    EXPECT_EQ(FieldText(page, 1003), c.statusKey.empty() ? c.status : Text(c.statusKey));
    EXPECT_EQ(page.ButtonCaption(), c.captionKey.empty() ? c.caption : Text(c.captionKey));
    EXPECT_EQ(page.Text(1025), Text(u"percent"));
    EXPECT_EQ(page.Text(0), Text(u"status"));
  }
}

TEST_F(ProcessorPageAloneTest, WorkerCallsLandOnTheWindowThreadInOrder) {
  CPage_CPU page(3);
  std::atomic<bool> done{false};
  std::u16string readBack, captionBack;
  std::thread worker([&] {
    page.SetText(1013, u"0x3");
    page.SetText(1013, u"0x1");
    readBack = page.Text(1013);  // waits for the window thread, after the two posts
    page.SetButtonCaption(u"go");
    captionBack = page.ButtonCaption();
    page.SetProgress(20000);
    page.SetTimer(2, 60000);
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  uitest::PumpFor(20);
  EXPECT_EQ(readBack, u"0x1");
  EXPECT_EQ(captionBack, u"go");
  EXPECT_EQ(BringOnScreen(page).findChild<QProgressBar*>("1002")->value(), 10000);
  EXPECT_TRUE(page.TimerActive(2));
  EXPECT_EQ(page.TimerInterval(2), 60000);
  page.KillTimer(2);
  EXPECT_FALSE(page.TimerActive(2));
}

TEST_F(ProcessorPageAloneTest, PageGoingAwayReleasesAWaitingSender) {
  auto page = std::make_unique<CPage_CPU>(0);
  std::atomic<bool> returned{false};
  std::thread sender([&, p = page.get()] {
    p->SendRefreshCpu();  // the window thread never gets to it
    returned = true;
  });
  QThread::msleep(50);
  EXPECT_FALSE(returned.load());
  page.reset();
  sender.join();
  EXPECT_TRUE(returned.load());
  uitest::PumpFor(20);
}

}  // namespace
}  // namespace velmorant
