/*
 * Drives a real main window, built without server threads, and checks its tabs, tray record,
 * tooltip, balloons and the files it leaves on disk. Tests usually set processor count, Init and
 * options on Client() first, because the window acts on them while it is constructed and shown.
 * Steps such as OnTimer(1) or OnTrayActivated are then called directly and checked at once, while
 * effects that need the event loop are awaited with PumpUntil. Where a worker thread calls into
 * the window, the test must pump until the call is served, or destroy the window to release it.
 */
#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <thread>

#include "cache/CacheOperations.h"
#include "platform/TextCodec.h"
#include "state/WindowBridge.h"
#include "ui/CMainDlg.h"
#include "ui/CPage_CPU.h"
#include "ui/CSheet.h"
#include "ui/QtText.h"
#include "ui/TrayTooltip.h"
#include "ui/UiTestSupport.h"
#include "ui/UserPageBase.h"

namespace velmorant {
namespace {

using uitest::PumpFor;
using uitest::PumpUntil;

// The window without server threads: these tests run without a project server.

class MainWindowTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    LoadConfig();
  }
  // Sets Init from slot 0 upwards and leaves slots beyond the list as the configuration set them:
  // {true, false} touches slots 0 and 1 only. The list may not be longer than the slot array,
  // since the index is not checked.
  void SetInit(std::initializer_list<bool> init) {
    int i = 0;
    for (bool on : init) Client().ProcessorSettings[i++].Init = on;
  }
};

std::vector<QString> TabTitles(const CSheet& sheet) {
  std::vector<QString> titles;
  for (int i = 0; i < sheet.count(); ++i) titles.push_back(sheet.tabText(i));
  return titles;
}

// A slot gets a tab only if it lies below the processor count and its Init is on. With 2
// processors and three Inits on, slot 2 lies beyond the count, so there is no P2. With 3
// processors and slot 0 off, the tabs read P1 and P2: a title carries the slot number, not the
// position.
TEST_F(MainWindowTest, TabsFollowProcessorCountAndInit) {
  const QString user = ToQString(Text(u"user")), device = ToQString(Text(u"device")),
                log = ToQString(Text(u"log"));
  struct Case {
    int processors;
    std::vector<bool> init;
    std::vector<QString> tabs;
  } cases[] = {
      {2, {true, false}, {user, device, "P0", log}},
      {2, {true, true, true}, {user, device, "P0", "P1", log}},
      {3, {false, true, true}, {user, device, "P1", "P2", log}},
      {1, {false}, {user, device, log}},
      {8,
       {true, true, true, true, true, true, true, true},
       {user, device, "P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7", log}},
  };
  for (const Case& c : cases) {
    Client().DeviceInfo.ProcessorCount = c.processors;
    for (int i = 0; i < kProcessorSlots; ++i) {
      // The size is tested before the element is read, so slots beyond a short list count as off
      // instead of keeping the Init of the case before.
      Client().ProcessorSettings[i].Init = i < static_cast<int>(c.init.size()) && c.init[i];
      // Processing differs from what construction writes, so the check below can tell a slot that
      // was reset from one that was left alone.
      Client().ProcessorRuntime[i].State = Processing;
    }
    CMainDlg window(uitest::OfflineWindow());
    EXPECT_EQ(TabTitles(window.Sheet()), c.tabs) << c.processors << " processors";
    for (int i = 0; i < kProcessorSlots; ++i) {
      // Construction marks every slot below the count Uninitialized, whatever Init.
      EXPECT_EQ(Client().ProcessorRuntime[i].State.load(),
                i < c.processors ? Uninitialized : Processing);
    }
  }
}

// No events are pumped between show() and the checks, so all that is tested here has to be in
// place by the time show() returns.
TEST_F(MainWindowTest, InitialisationPutsTextsIconAndTimersInPlace) {
  SetInit({true, true});
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  EXPECT_EQ(window.windowTitle(), ToQString(Text(u"guititle")));
  EXPECT_EQ(window.findChild<QLabel*>("label_bottomleft")->text(), ToQString(Text(u"bottomleft")));
  auto* right = window.findChild<QLabel*>("2007");
  EXPECT_EQ(right->text(), ToQString(Text(u"bottomright")));
  EXPECT_TRUE(right->alignment() & Qt::AlignRight);
  EXPECT_EQ(window.findChild<QLabel*>("2008")->text(), "V1.4.0.2");
  // The drawn icons are in the resources: the chip's core is opaque, its corner clear.
  const QImage icon = window.windowIcon().pixmap(32, 32).toImage();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(qAlpha(icon.pixel(16, 16)), 255);
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  EXPECT_NE(window.SystemTrayIcon().icon().pixmap(32, 32).toImage().pixel(16, 16),
            icon.pixel(16, 16))
      << "the tray starts idle, the window shows busy";

  // Every page was made at start: each processor page has armed its launch timer.
  for (int slot : {0, 1}) {
    // The pages are dereferenced right below, so a missing one has to end the test here.
    ASSERT_NE(window.Sheet().ProcessorPage(slot), nullptr);
    EXPECT_TRUE(window.Sheet().ProcessorPage(slot)->Initialised());
    EXPECT_TRUE(window.Sheet().ProcessorPage(slot)->TimerActive(0));
  }
  EXPECT_EQ(window.Sheet().currentIndex(), 0);

  const TrayIconRecord& tray = window.TrayRecord();
  EXPECT_EQ(tray.size, 952);
  EXPECT_EQ(tray.id, 128);
  EXPECT_EQ(tray.flags, 7);
  EXPECT_EQ(tray.callbackMessage, 0x4CA);
  EXPECT_EQ(tray.icon, IDI_IDLE);
  EXPECT_TRUE(tray.added);
  EXPECT_TRUE(window.SystemTrayIcon().isVisible());

  EXPECT_TRUE(window.TimerActive(1));
  // This is only the first interval. Once OnTimer(1) has run the timer stands at 10000, which the
  // test of the busy and idle icons checks.
  EXPECT_EQ(window.TimerInterval(1), 2000);
  EXPECT_FALSE(window.TimerActive(0));
  // The user page was refreshed once and the settings were written.
  auto* user = dynamic_cast<BlankUserPage*>(window.Sheet().UserPage());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->Refreshes(), 1);
  EXPECT_EQ(ConfigInt(u"P1", u"Init"), 1);
  EXPECT_NE(uitest::ReadText(Path("GUILog.txt")).find(Utf16ToUtf8(Text(u"welcome"))),
            std::string::npos);
}

// Hide is set before the window exists. The window is shown as usual and then hides itself, which
// may need the event loop, hence the wait. Hiding must not end the run.
TEST_F(MainWindowTest, HideSwitchHidesTheWindowAtOnce) {
  Client().Hide = true;
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  EXPECT_TRUE(PumpUntil([&] { return window.isHidden(); }, 2000));
  EXPECT_TRUE(window.Running());
}

// The autostart entry always passes "/hide"; without a notification area a hidden
// window could never be reached again, so it goes to the task bar instead.
TEST_F(MainWindowTest, HideSwitchWithoutATrayMinimises) {
  Client().Hide = true;
  CMainDlg window(uitest::OfflineWindow(false));
  window.show();
  EXPECT_TRUE(PumpUntil([&] { return window.isMinimized(); }, 2000));
  // Pumps on after the window is minimised, so that a hide arriving late would still be caught by
  // the next check.
  PumpFor(100);
  EXPECT_FALSE(window.isHidden());
  EXPECT_TRUE(window.isMinimized());
  EXPECT_FALSE(window.TimerActive(0));
  EXPECT_TRUE(window.Running());
}

// The download is woken only if it is allowed and fewer units are unfinished than Cache_Low asks
// for. With a limit of 3, two units wake it and three do not; with a limit of 0 even an empty
// cache is enough.
TEST_F(MainWindowTest, StartWakesTheDownloadWhenTheCacheIsShort) {
  struct Case {
    int cacheLow;
    int unfinished;
    bool canDownload;
    bool woken;
  } cases[] = {
      {3, 0, true, true},   {3, 2, true, true},  {3, 3, true, false},
      {3, 0, false, false}, {0, 0, true, false},
  };
  for (const Case& c : cases) {
    // The framework has already called SetUp once and will call TearDown once more at the end, so
    // tearing down first keeps the calls paired. The window of the previous case is gone by now,
    // because it lives inside the loop body.
    TearDown();
    SetUp();  // a fresh client and cache for each case
    // Without Init there are no processor pages, so no slot can take one of the units before the
    // event is checked.
    SetInit({false, false});
    Client().Cache_Low = c.cacheLow;
    Client().CanDownload = c.canDownload;
    for (int i = 0; i < c.unfinished; ++i) {
      const std::string id = "wu" + std::to_string(i);
      ASSERT_EQ(AddWU(id.c_str(), 1, 100, 100, 200, 0, 0, 0, 0, 0, "2099-01-01 00:00:00"), 0);
    }
    CMainDlg window(uitest::OfflineWindow());
    window.show();
    EXPECT_EQ(Client().EV_download.IsSet(), c.woken)
        << "low " << c.cacheLow << " unfinished " << c.unfinished;
  }
}

// The first tooltip lists the slots by Init, so slot 1 is missing from it. Later ones list them by
// state and ignore Init. No events are pumped here, so the launch timers cannot change the states
// in between.
TEST_F(MainWindowTest, TooltipAtStartListsInitSlotsAndLaterLivingOnes) {
  Client().DeviceInfo.ProcessorCount = 3;
  SetInit({true, false, true});
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  const std::u16string head = Text(u"progessb"), stop = Text(u"stop");
  EXPECT_EQ(window.TrayRecord().tip, head + u" P0 " + stop + u" P2 " + stop);

  // Later the slots are chosen by state: slave not up means left out.
  window.OnTrayActivated(QSystemTrayIcon::Trigger);
  // Construction left all three slots Uninitialized, so nothing follows the heading.
  EXPECT_EQ(window.TrayRecord().tip, head);
  Client().ProcessorRuntime[2].State = Processing;
  // For a processing slot the tooltip repeats the text of field 1010 on its page; the other states
  // give a word instead.
  window.Sheet().ProcessorPage(2)->SetText(1010, u"42.50%");
  // A slot that waits for work says so; one that is merely ready says "stop".
  Client().ProcessorRuntime[0].State = Waiting;
  // Slot 1 has Init off and therefore no page, yet it appears in the next tooltip because only its
  // state counts by now.
  Client().ProcessorRuntime[1].State = Ready;
  window.OnTrayActivated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(window.TrayRecord().tip,
            head + u" P0 " + Text(u"waiting") + u" P1 " + stop + u" P2 42.50%");
  EXPECT_EQ(window.SystemTrayIcon().toolTip(), ToQString(window.TrayRecord().tip));
}

// The long heading makes the text overflow: it has 44 characters, and eight entries such as " P0
// 100.00%" add 11 each, which gives 132. The cut takes the last five, so the tooltip ends in " P7
// 10".
TEST_F(MainWindowTest, TooltipOfEightProcessingSlotsIsCutAt127) {
  UseLanguageFile("[EN]\nPRI_ID=9\nprogessb=Progress of the processors of this computer:\n");
  LoadConfig();
  Client().DeviceInfo.ProcessorCount = 8;
  SetInit({true, true, true, true, true, true, true, true});
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  std::u16string full = Text(u"progessb");
  for (int i = 0; i < 8; ++i) {
    Client().ProcessorRuntime[i].State = Processing;
    window.Sheet().ProcessorPage(i)->SetText(1010, u"100.00%");
    full += U16(" P" + std::to_string(i) + " 100.00%");
  }
  // If the text fitted, the comparison below would pass without any cut having happened.
  ASSERT_GT(full.size(), 127u);
  window.OnTimer(1);
  EXPECT_EQ(window.TrayRecord().tip, full.substr(0, 127));
  EXPECT_EQ(window.SystemTrayIcon().toolTip().size(), 127);
}

// The limit is 127 UTF-16 units, and the emoji takes two. After 126 letters a cut at 127 would
// leave half of it, so the result shrinks to 126. After 125 letters the pair ends exactly at 127
// and stays, and only the "b" is lost.
TEST(TrayTooltip, CutKeepsSurrogatePairsWhole) {
  struct Case {
    std::u16string text;
    std::size_t size;
  } cases[] = {
      {std::u16string(127, u'a'), 127},
      {std::u16string(128, u'a'), 127},
      {std::u16string(126, u'a') + u"\U0001F600", 126},  // the pair would be split
      {std::u16string(125, u'a') + u"\U0001F600" + u"b", 127},
      {u"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CutTooltip(c.text).size(), c.size);
}

TEST_F(MainWindowTest, CloseBoxHidesAndTheClientRunsOn) {
  for (bool tray : {true, false}) {
    CMainDlg window(uitest::OfflineWindow(tray));
    window.show();
    // QWidget::close() returns false when the close event is refused. The window has then hidden
    // or minimised itself, while the tray record and timer 1 go on as before.
    EXPECT_FALSE(window.close()) << "the close box must not close the window";
    if (tray) {
      EXPECT_TRUE(window.isHidden());
    } else {
      // Without a notification area the window stays reachable in the task bar.
      EXPECT_TRUE(window.isMinimized());
    }
    EXPECT_TRUE(window.Running());
    EXPECT_TRUE(window.TrayRecord().added);
    EXPECT_TRUE(window.TimerActive(1));
  }
}

TEST_F(MainWindowTest, FirstCloseSaysOnceThatTheClientRunsOnInTheTray) {
  // With this setting off ShowBalloon refuses and the hint could never appear.
  Client().Ballon = true;
  CMainDlg window(uitest::OfflineWindow(true));
  window.show();
  EXPECT_EQ(window.TrayRecord().info, u"");
  window.close();
  EXPECT_EQ(window.TrayRecord().info, Text(u"closetotray"));
  EXPECT_EQ(window.TrayRecord().infoFlags, NIIF_INFO);
  // Another balloon comes; closing again must not repeat the hint.
  window.ShowBalloon(u"other", NIIF_ERROR);
  // The window is brought back first, so that the second close starts from a visible window as the
  // first one did.
  window.OnRestore();
  window.close();
  EXPECT_EQ(window.TrayRecord().info, u"other");

  // Without a tray the window only minimises: no hint about a tray.
  CMainDlg minimising(uitest::OfflineWindow(false));
  minimising.show();
  minimising.close();
  EXPECT_EQ(minimising.TrayRecord().info, u"");
}

// The menu holds restore, a separator, exit, a separator and then the four pause items. Restore is
// the default action and does the same as a double click on the icon.
TEST_F(MainWindowTest, TrayMenuAndDoubleClickRestore) {
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  window.close();
  ASSERT_TRUE(window.isHidden());
  window.OnTrayActivated(QSystemTrayIcon::Context);
  // These pointers are used again at the end, after another activation of the icon, so the menu
  // has to keep the same action objects while the window lives.
  QList<QAction*> items = window.TrayMenu().actions();
  // Positions up to 7 are read below, so a shorter menu has to stop the test here.
  ASSERT_EQ(items.size(), 8);
  EXPECT_TRUE(items[3]->isSeparator());
  const char* const pauseItems[] = {"pause", "pausehour", "resume", "preferences"};
  // Each of these items uses one string both as its object name and as the key of its text.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(items[4 + i]->objectName(), pauseItems[i]);
    EXPECT_EQ(items[4 + i]->text(), ToQString(Text(Utf8ToUtf16(pauseItems[i]))));
  }
  EXPECT_EQ(items[0]->text(), ToQString(Text(u"restore")));
  EXPECT_EQ(items[0]->objectName(), "32773");
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2]->text(), ToQString(Text(u"exit")));
  EXPECT_EQ(items[2]->objectName(), "32772");
  EXPECT_EQ(window.TrayMenu().defaultAction(), items[0]);
  EXPECT_TRUE(window.isHidden()) << "a right click only opens the menu";

  window.OnTrayActivated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());

  window.close();
  items[0]->trigger();
  EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, ExitSavesSettingsAndCacheAndEndsTheRun) {
  CMainDlg window(uitest::OfflineWindow());
  // RunModal blocks, so the changes and the exit have to come from a timer that fires inside its
  // loop. By then the settings have already been written at start, so finding the new name and
  // unit on disk proves that the exit saved them.
  QTimer::singleShot(50, &window, [&] {
    Client().Name.Set(u"volunteer");
    ASSERT_EQ(AddWU("wu-exit", 1, 10, 10, 20, 0, 0, 0, 0, 0, "2099-01-01 00:00:00"), 0);
    window.TrayMenu().actions()[2]->trigger();
  });
  window.RunModal();  // returns only through the close handler
  EXPECT_FALSE(window.Running());
  EXPECT_FALSE(window.TrayRecord().added);
  EXPECT_FALSE(window.SystemTrayIcon().isVisible());
  EXPECT_FALSE(window.isVisible());
  // Reads the file afresh, because Client() would show the new name even if nothing had been
  // saved.
  IniFile config;
  ASSERT_TRUE(config.Load(Path("config.ini")));
  EXPECT_EQ(config.GetString(u"User", u"Name"), u"volunteer");
  EXPECT_NE(uitest::ReadText(Path("cache.txt")).find("wu-exit"), std::string::npos);
}

// Going busy changes the icon once, without blinking. Going idle starts a blink that runs on the
// event loop and ends on the idle icon. Only slots with Init on decide between the two.
TEST_F(MainWindowTest, BusyShowsAtOnceAndIdleBlinksFiveTimes) {
  Client().DeviceInfo.ProcessorCount = 2;
  SetInit({true, false});
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  ASSERT_EQ(window.TrayRecord().icon, IDI_IDLE);

  // A slot whose Init is off never counts, whatever its state says.
  Client().ProcessorRuntime[1].State = Processing;
  window.OnTimer(1);
  EXPECT_FALSE(window.TrayBusy());
  EXPECT_EQ(window.TimerInterval(1), 10000);

  Client().ProcessorRuntime[0].State = Processing;
  // The length is noted so that the check after the tick can show that exactly one icon was set.
  const std::size_t before = window.TrayIconHistory().size();
  window.OnTimer(1);
  EXPECT_TRUE(window.TrayBusy());
  EXPECT_EQ(window.TrayRecord().icon, IDI_BUSY);
  EXPECT_FALSE(window.Blinking());
  EXPECT_EQ(window.TrayIconHistory().size(), before + 1);

  Client().ProcessorRuntime[0].State = Ready;
  window.OnTimer(1);
  EXPECT_FALSE(window.TrayBusy());
  EXPECT_TRUE(window.Blinking());
  // The window keeps working while the icon blinks.
  EXPECT_TRUE(PumpUntil([&] { return !window.Blinking(); }, 8000));
  const std::deque<int>& history = window.TrayIconHistory();
  // Stepping back eleven entries from the end is valid only if there are that many. Five rounds of
  // 129 and 128 make ten, and the final 129, on which the icon rests, is the eleventh.
  ASSERT_GE(history.size(), 11u);
  const std::vector<int> blink(history.end() - 11, history.end());
  EXPECT_EQ(blink, (std::vector<int>{129, 128, 129, 128, 129, 128, 129, 128, 129, 128, 129}));
  EXPECT_EQ(window.TrayRecord().icon, IDI_IDLE);
}

TEST_F(MainWindowTest, BalloonsFollowTheSettingAndTheirLimits) {
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  Client().Ballon = false;
  // With the setting off the call returns false and leaves the record untouched, so the empty text
  // below is still the one from the start.
  EXPECT_FALSE(window.ShowBalloon(u"hidden", 3));
  EXPECT_EQ(window.TrayRecord().info, u"");

  Client().Ballon = true;
  const std::u16string longText(300, u'x');
  // From a worker thread, as the monitor and server threads call it.
  std::thread worker([&] { ShowBalloon(longText, NIIF_ERROR); });
  // The window thread has to run events for the balloon to appear, so pumping comes before the
  // join. The 300 characters sent are cut to 255.
  EXPECT_TRUE(PumpUntil([&] { return !window.TrayRecord().info.empty(); }));
  worker.join();
  const TrayIconRecord& tray = window.TrayRecord();
  EXPECT_EQ(tray.infoTitle, u"Velmorant");
  EXPECT_EQ(tray.info, longText.substr(0, 255));
  EXPECT_EQ(tray.infoFlags, NIIF_ERROR);
  // This is the 7 of the start record with bit 0x10 added, so a balloon keeps the earlier flags.
  EXPECT_EQ(tray.flags, 0x17);
}

TEST_F(MainWindowTest, WorkersReachTheUserPageAndTheProcessorTimers) {
  SetInit({true, false});
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  auto* user = dynamic_cast<BlankUserPage*>(window.Sheet().UserPage());
  ASSERT_NE(user, nullptr);
  // Both start out as the opposite of what is expected, so a call that never ran would fail the
  // test.
  bool armed0 = false, armed1 = true;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    RefreshUserPage();  // returns only once the page has handled it
    armed0 = ArmProcessorTimer(0, 1, 60000);
    armed1 = ArmProcessorTimer(1, 1, 60000);
    done = true;
  });
  // The worker stays blocked in RefreshUserPage until events run here, so joining first would hang
  // both threads. After the join the two plain bools can be read without a lock.
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  // One refresh comes from the start of the window, the other from the worker.
  EXPECT_EQ(user->Refreshes(), 2);
  EXPECT_TRUE(armed0);
  EXPECT_FALSE(armed1) << "slot 1 has no page";
  // The returned true only tells that slot 0 has a page. The timer is waited for, since it may be
  // started afterwards on this thread.
  EXPECT_TRUE(PumpUntil([&] { return window.Sheet().ProcessorPage(0)->TimerActive(1); }));
  EXPECT_EQ(window.Sheet().ProcessorPage(0)->TimerInterval(1), 60000);
}

TEST_F(MainWindowTest, WorkerWaitingOnAClosingWindowIsReleased) {
  auto window = std::make_unique<CMainDlg>(uitest::OfflineWindow());
  window->show();
  std::atomic<bool> returned{false};
  // The window thread does not serve the call before the window goes away.
  std::thread worker([&] {
    RefreshUserPage();
    returned = true;
  });
  // Sleeps without pumping, which gives the worker time to enter the call while nothing serves it.
  QThread::msleep(50);
  // The window has to go before the join: its destruction is what releases the worker, and the
  // join would otherwise wait forever.
  window.reset();
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(GetWindowBridge() != nullptr, true);
  EXPECT_FALSE(ArmProcessorTimer(0, 1, 10)) << "no window, no timer";
  PumpFor(20);  // the dropped call must not reach the destroyed window
}

// Puts a backslash before each character with a meaning in a regular expression, so that a
// translated text is matched literally: "V1.4 (old)" becomes "V1\.4 \(old\)".
std::string EscapeRegex(const std::string& text) {
  std::string escaped;
  for (char ch : text) {
    if (std::string_view(".^$|()[]{}*+?\\").find(ch) != std::string_view::npos) escaped += '\\';
    escaped += ch;
  }
  return escaped;
}

TEST_F(MainWindowTest, VersionRefusedShowsTheMessageAndEndsWith999WritingNothing) {
  // The child runs this test again from the start (a forked window thread could not
  // paint); it is sent to this test's directory to do its work there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("VM_UI_DEATH_DIR", dir_.c_str(), 1);
  // The block runs in the child, and the parent judges its exit code and stderr. Both paths are
  // redirected before LoadSettings, so the files land where the parent looks afterwards. The
  // expected code is 999 & 0xFF, which is 231. If the refusal does not end the child within ten
  // seconds, _exit(0) makes the check fail instead of letting it hang.
  EXPECT_EXIT(
      {
        const std::string dir = ::getenv("VM_UI_DEATH_DIR");
        std::filesystem::remove_all(dir_);  // the child's own directory is not used
        Client().exepath.Set(Utf8ToUtf16(dir));
        Client().CachePath.Set(Utf8ToUtf16(dir + "/cache.txt"));
        LoadSettings();
        CMainDlg window(uitest::OfflineWindow());
        window.show();
        // Changes that a save would write, if one happened.
        Client().Name.Set(u"changed");
        AddWU("wu-999", 1, 10, 10, 20, 0, 0, 0, 0, 0, "2099-01-01 00:00:00");
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
          // The box runs its own event loop on the window thread, where this timer keeps firing.
          // It looks every 10 ms until the box is the active modal widget, then presses Ok in the
          // user's place.
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The parent matches this line, so title, text and the number of buttons are all
            // checked through stderr.
            fprintf(stderr, "box[%s|%s|%d]\n", box->windowTitle().toUtf8().constData(),
                    box->text().toUtf8().constData(), static_cast<int>(box->buttons().size()));
            box->button(QMessageBox::Ok)->click();
          }
        });
        closer.start(10);
        std::thread worker([] { QuitTooOldVersion(); });
        worker.detach();
        PumpFor(10000);
        _exit(0);
      },
      ::testing::ExitedWithCode(999 & 0xFF),  // the system keeps the low 8 bits
      "box\\[Velmorant\\|" + EscapeRegex(Utf16ToUtf8(Text(u"toooldverdisplay"))) + "\\|1\\]");
  // The start wrote the settings once; the end wrote nothing after the change.
  EXPECT_EQ(uitest::ReadText(Path("config.ini")).find("changed"), std::string::npos);
  // The unit was added in memory only. A normal exit would have written it to this file, as the
  // exit test shows.
  EXPECT_FALSE(std::filesystem::exists(Path("cache.txt")));
}

}  // namespace
}  // namespace velmorant
