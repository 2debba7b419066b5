// The computing pause and the preferences in the window: tray items, the user page's
// buttons, the tray's icon and tooltip with the reason, the dialog, and config.ini.

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <ctime>

#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "prefs/Preferences.h"
#include "settings/SettingsStore.h"
#include "ui/CMainDlg.h"
#include "ui/CPage_User.h"
#include "ui/CPreferencesDlg.h"
#include "ui/CSheet.h"
#include "ui/ComputingPause.h"
#include "ui/QtText.h"
#include "ui/UiTestSupport.h"
#include "ui/UserPageBase.h"

namespace velmorant {
namespace {

using uitest::PumpUntil;

// Preferences() is shared by the tests of the process, so it is set back to its defaults both
// before and after each one. SetUp installs the real user page, because its pause buttons are
// tested here.
class PauseUiTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    InstallUserPage();
    Preferences().Set(PreferenceValues{});
  }
  void TearDown() override {
    // Clears the extra section, so that tests running later do not get the preferences written
    // along with their settings.
    SetExtraSettingsSection({});
    Preferences().Set(PreferenceValues{});
    UiFixture::TearDown();
  }
  // config.ini as the client reads it at start, preferences included.
  void Start(const std::string& config = "") {
    // Init is off for the first two slots, so neither gets a page or starts a slave. The caller's
    // own sections follow after these.
    LoadConfig("[P0]\nInit=0\n[P1]\nInit=0\n" + config);
    // Runs after LoadConfig, because it reads the preferences from the directory whose
    // configuration was just put in place. The next call ties them to the saving of the settings,
    // which lets the tests find later changes in config.ini.
    Preferences().Load(dir_);
    Preferences().WriteWithSettings();
  }
  // Searches by object name, which does not depend on the language or the order of the menu, and
  // returns null if no item has that name.
  QAction* Item(CMainDlg& window, const char* name) {
    for (QAction* a : window.TrayMenu().actions())
      if (a->objectName() == name) return a;
    return nullptr;
  }
  QString Tip(CMainDlg& window) { return ToQString(window.TrayRecord().tip); }
};

TEST_F(PauseUiTest, TrayPauseShowsItsReasonAndResumeClearsIt) {
  Start();
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  window.OnTrayActivated(QSystemTrayIcon::Context);
  ASSERT_NE(Item(window, "pause"), nullptr);
  EXPECT_TRUE(Item(window, "pause")->isEnabled());
  EXPECT_FALSE(Item(window, "resume")->isEnabled());
  EXPECT_FALSE(window.TrayShowsPause());

  // Reason, tooltip, icon, menu items and config.ini are all checked straight after the trigger,
  // so a pause has to take effect within the call and without the menu being opened again.
  Item(window, "pause")->trigger();
  EXPECT_EQ(window.Pause().Reason(), PauseReason::User);
  EXPECT_TRUE(Tip(window).startsWith(ToQString(Text(u"pausedbyuser"))));
  EXPECT_TRUE(window.TrayShowsPause());
  EXPECT_FALSE(Item(window, "pause")->isEnabled());
  EXPECT_TRUE(Item(window, "resume")->isEnabled());
  EXPECT_EQ(ConfigInt(u"Preferences", u"Paused"), 1);
  // Zero marks a pause without an end; the pause for an hour stores a time here instead.
  EXPECT_EQ(ConfigInt(u"Preferences", u"PausedUntil"), 0);
  // The sections an older client reads are all still there.
  EXPECT_EQ(ConfigInt(u"P0", u"Init"), 0);

  Item(window, "resume")->trigger();
  // Unlike the pause, the end of it is waited for. Once the reason is gone, tooltip, icon and file
  // have to agree at once.
  ASSERT_TRUE(PumpUntil([&] { return window.Pause().Reason() == PauseReason::None; }));
  EXPECT_FALSE(Tip(window).contains(ToQString(Text(u"pausedbyuser"))));
  EXPECT_FALSE(window.TrayShowsPause());
  EXPECT_EQ(ConfigInt(u"Preferences", u"Paused"), 0);
}

TEST_F(PauseUiTest, PauseForAnHourFromTheUserPageTellsUntilWhen) {
  Start();
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  auto* page = window.Sheet().UserPage();  // the real user page, as the client installs it
  auto* hour = page->findChild<QPushButton*>("pausehour");
  auto* toggle = page->findChild<QPushButton*>("pause");
  ASSERT_NE(hour, nullptr);
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->text(), ToQString(Text(u"pause")));
  // Taken before the click, so the stored end cannot be earlier than this plus an hour. The upper
  // bound leaves five seconds for a slow machine.
  const std::int64_t before = std::time(nullptr);
  hour->click();
  EXPECT_EQ(window.Pause().Reason(), PauseReason::UserUntil);
  const std::int64_t until = Preferences().Get().PausedUntil;
  EXPECT_GE(until, before + kPauseHourSeconds);
  EXPECT_LE(until, before + kPauseHourSeconds + 5);
  EXPECT_TRUE(Tip(window).startsWith(ToQString(Text(u"pauseduntil"))));
  // One button serves both ways: while a pause holds it offers to resume, and the hour button is
  // disabled.
  EXPECT_EQ(toggle->text(), ToQString(Text(u"resume")));
  EXPECT_FALSE(hour->isEnabled());
  toggle->click();  // resume
  ASSERT_TRUE(PumpUntil([&] { return window.Pause().Reason() == PauseReason::None; }));
  EXPECT_EQ(toggle->text(), ToQString(Text(u"pause")));
}

TEST_F(PauseUiTest, PauseKeptFromTheLastRunHoldsAtStart) {
  Start("[Preferences]\nPaused=1\nPausedUntil=0\n");
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  EXPECT_EQ(window.Pause().Reason(), PauseReason::User);
  EXPECT_TRUE(Tip(window).startsWith(ToQString(Text(u"pausedbyuser"))));
  // A pause for a while that ended while the client was not running does not hold.
  window.Pause().Resume();
  // The end is compared with the clock in seconds since 1970, so 1000 lies long in the past and
  // the pause is already over when the window starts.
  Start("[Preferences]\nPaused=1\nPausedUntil=1000\n");
  CMainDlg second(uitest::OfflineWindow());
  second.show();
  EXPECT_EQ(second.Pause().Reason(), PauseReason::None);
}

TEST_F(PauseUiTest, DialogShowsThePreferencesAndOkStoresThem) {
  Start("[Preferences]\nCpuLimit=80\nBusyPause=1\nBusyPercent=60\n");
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  // Pauses before the dialog opens, so that the test can show that OK writes the dialog's own
  // values and keeps Paused as it was.
  window.Pause().PauseNow();
  // Returns while the dialog is still open, which lets the test work its controls. They are found
  // by object names equal to the preference names.
  CPreferencesDlg* dialog = window.OpenPreferences();
  EXPECT_EQ(dialog->windowTitle(), ToQString(Text(u"prefstitle")));
  auto* idle = dialog->findChild<QCheckBox*>("IdleOnly");
  auto* minutes = dialog->findChild<QSpinBox*>("IdleMinutes");
  auto* limit = dialog->findChild<QSpinBox*>("CpuLimit");
  auto* busy = dialog->findChild<QSpinBox*>("BusyPercent");
  ASSERT_TRUE(idle && minutes && limit && busy);
  EXPECT_EQ(limit->value(), 80);
  EXPECT_EQ(busy->value(), 60);
  // Enabled because BusyPause is 1 in the file, whereas IdleOnly is not set there and its minutes
  // start disabled.
  EXPECT_TRUE(busy->isEnabled());
  EXPECT_FALSE(minutes->isEnabled());  // follows its check box
  idle->setChecked(true);
  EXPECT_TRUE(minutes->isEnabled());
  minutes->setValue(7);
  limit->setValue(40);
  dialog->findChild<QPushButton*>("ok")->click();

  // From here on only the store and config.ini are read, not the dialog, which OK has finished
  // with.
  const PreferenceValues stored = Preferences().Get();
  EXPECT_TRUE(stored.IdleOnly);
  EXPECT_EQ(stored.IdleMinutes, 7);
  EXPECT_EQ(stored.CpuLimit, 40);
  EXPECT_TRUE(stored.Paused);  // the dialog leaves the pause alone
  EXPECT_EQ(ConfigInt(u"Preferences", u"CpuLimit"), 40);
  EXPECT_EQ(ConfigInt(u"Preferences", u"IdleOnly"), 1);
}

}  // namespace
}  // namespace velmorant
