// The user page inside a real main window (no server threads, no slaves).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "cache/CacheSaveHealth.h"
#include "state/WindowBridge.h"
#include "ui/AccountTestSupport.h"
#include "ui/CMainDlg.h"
#include "ui/CPage_User.h"
#include "ui/CSheet.h"
#include "ui/QtText.h"
#include "ui/UiTestSupport.h"

namespace velmorant {
namespace {

using uitest::Control;
using uitest::PumpUntil;

// Drives the user page inside a real main window and checks three places against each other: the
// page's controls, the shared state behind Client(), and config.ini in the test's own directory. A
// test loads its settings first and then calls OpenPage, so that the page starts from them. Clicks
// and keys are expected in Client() at once, while the file is read after OnRefreshUser or a
// worker's RefreshUserPage has rewritten it. No server threads run, so nothing else acts on the
// page or its events meanwhile.
class UserPageTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    // Must come before OpenPage, which throws when the sheet has no user page; TearDown clears the
    // factory again for the tests that follow.
    InstallUserPage();
  }
  void TearDown() override {
    // The window goes first, while the test directory still exists. gtest destroys the fixture's
    // members only after TearDown, when UiFixture has already removed that directory.
    window_.reset();
    SetUserPageFactory({});
    UiFixture::TearDown();
  }

  // A main window with `processors` processor pages, shown on its user page, which
  // is initialised.
  CPage_User& OpenPage(int processors = 2) {
    // Set before the window is built, because the number of processor pages comes from it: 2 gives
    // P0 and P1.
    Client().DeviceInfo.ProcessorCount = processors;
    MainWindowOptions options;
    options.serverThreads = MainWindowOptions::ServerThreads::None;
    options.trayAvailable = true;
    window_ = std::make_unique<CMainDlg>(options);
    window_->show();
    // The cast yields null both for a missing page and for a page of another type, so either ends
    // the test here.
    auto* page = dynamic_cast<CPage_User*>(window_->Sheet().UserPage());
    if (page == nullptr) throw std::runtime_error("the user page is not installed");
    page->EnsureInitialised();
    return *page;
  }

  QString Field(CPage_User& page, const char* id) { return Control<QLineEdit>(page, id)->text(); }

  std::unique_ptr<CMainDlg> window_;
};

TEST_F(UserPageTest, ShowsTheAccountAndItsTexts) {
  LoadConfig("[User]\nName=alice\nCredit=9000000000\nDownloadNumber=12\nUploadNumber=7\n");
  CPage_User& page = OpenPage();
  EXPECT_TRUE(page.Initialized());
  EXPECT_EQ(Field(page, "1011"), "alice");
  // 9000000000 does not fit in 32 bits, so this also shows that the credit is loaded and displayed
  // without being cut.
  EXPECT_EQ(Field(page, "1012"), "9,000,000,000");
  EXPECT_EQ(Field(page, "1013"), "12");
  EXPECT_EQ(Field(page, "1014"), "7");
  EXPECT_EQ(Field(page, "1023"), "0");
  EXPECT_EQ(page.windowTitle(), ToQString(Text(u"user")));
  // Expected labels are looked up by key in the loaded language table, so rewording language.ini
  // does not break the test.
  const struct {
    const char* id;
    const char16_t* key;
  } labels[] = {{"label_username", u"username"},
                {"2007", u"credit"},
                {"2008", u"download"},
                {"2009", u"upload"},
                {"2010", u"cache"},
                {"1024", u"cachead1"},
                {"1025", u"cachead2"},
                {"1026", u"wu"},
                {"1027", u"chooselanguage"}};
  for (const auto& l : labels)
    EXPECT_EQ(Control<QLabel>(page, l.id)->text(), ToQString(Text(l.key))) << l.id;
  for (const char* id : {"1011", "1012", "1013", "1014", "1023"})
    EXPECT_TRUE(Control<QLineEdit>(page, id)->isReadOnly()) << id;
  EXPECT_EQ(Control<QAbstractButton>(page, "1015")->text(), ToQString(Text(u"changeuserbutton")));
  EXPECT_EQ(Control<QAbstractButton>(page, "1019")->text(), ToQString(Text(u"autorun")));
}

TEST_F(UserPageTest, CreditAndCountsFollowTheLanguagesDigitGrouping) {
  const struct {
    const char16_t* language;
    const char* credit;
    const char* uploads;
  } cases[] = {
      {u"EN", "-1,234,567,890", "12,345"},
      {u"DE", "-1.234.567.890", "12.345"},
      {u"ZH", "-1,234,567,890", "12,345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToQString(c.language).toStdString());
    LoadConfig("[User]\nName=alice\nCredit=-1234567890\nUploadNumber=12345\nDownloadNumber=999\n");
    // Chosen after the settings are loaded and before the page opens, so the fields are first
    // filled under this language.
    Client().Languages.SelectLanguage(c.language);
    CPage_User& page = OpenPage();
    EXPECT_EQ(Field(page, "1012"), c.credit);
    EXPECT_EQ(Field(page, "1014"), c.uploads);
    // Three digits need no separator, so the text is the same in all three languages.
    EXPECT_EQ(Field(page, "1013"), "999");
    // Only the display is grouped: the settings file keeps plain numbers.
    EXPECT_EQ(ConfigInt(u"User", u"UploadNumber"), 12345);
    // Closes this window before the next round loads its settings; otherwise OpenPage would build
    // the new one while the old still lived.
    window_.reset();
  }
}

TEST_F(UserPageTest, PositioningTheMarksAtStartChangesNothing) {
  // LoadConfig's text starts with [System], so these keys fall in that section. The low mark is
  // deliberately above the high one: setting up the spin boxes must neither clamp nor swap them.
  LoadConfig("Cache_Low=7\nCache_High=5\n");
  CPage_User& page = OpenPage();
  auto* low = Control<CacheMarkSpinBox>(page, "1021");
  auto* high = Control<CacheMarkSpinBox>(page, "1022");
  EXPECT_EQ(low->value(), 7);
  EXPECT_EQ(high->value(), 5);
  EXPECT_EQ(low->Buddy()->objectName(), "1010");
  EXPECT_EQ(high->Buddy()->objectName(), "1018");
  EXPECT_EQ(low->minimum(), 0);
  EXPECT_EQ(high->maximum(), 100);
  EXPECT_EQ(Client().Cache_Low.load(), 7);
  EXPECT_EQ(Client().Cache_High.load(), 5);
}

TEST_F(UserPageTest, MarksChangeOnlyByTheirArrowsAndAreStoredAtOnce) {
  LoadConfig("Cache_Low=3\nCache_High=5\n");
  CPage_User& page = OpenPage();
  auto* low = Control<CacheMarkSpinBox>(page, "1021");
  auto* high = Control<CacheMarkSpinBox>(page, "1022");
  struct Step {
    CacheMarkSpinBox* box;
    Qt::Key key;  // 0: type the digit 9
    int low, high;
  } steps[] = {
      {low, Qt::Key_Up, 4, 5},  {low, Qt::Key_9, 4, 5},       {low, Qt::Key_Up, 5, 5},
      {low, Qt::Key_Up, 6, 5},  {low, Qt::Key_Up, 7, 5},      {high, Qt::Key_Down, 7, 4},
      {high, Qt::Key_Up, 7, 5}, {high, Qt::Key_Delete, 7, 5},
  };
  // The steps build on each other, and both marks are checked after each key. Low goes 3, 4, stays
  // 4 on the typed 9, then 5, 6, 7, passing the high mark of 5 without moving it.
  for (const Step& s : steps) {
    QTest::keyClick(s.box, s.key);
    EXPECT_EQ(Client().Cache_Low.load(), s.low) << s.key;
    EXPECT_EQ(Client().Cache_High.load(), s.high) << s.key;
  }
  EXPECT_EQ(low->Buddy()->text(), "7");
  EXPECT_TRUE(low->Buddy()->isReadOnly());
  // A low mark above the high one is kept as it is, also in the file.
  page.OnRefreshUser();
  EXPECT_EQ(ConfigInt(u"System", u"Cache_Low"), 7);
  EXPECT_EQ(ConfigInt(u"System", u"Cache_High"), 5);
  // The range ends at 0 and 100.
  for (int i = 0; i < 10; ++i) QTest::keyClick(low, Qt::Key_Down);
  // Seven of the ten presses bring 7 down to 0; the other three must leave it there.
  EXPECT_EQ(Client().Cache_Low.load(), 0);
}

TEST_F(UserPageTest, SwitchesAndButtons) {
  LoadConfig("Autorun=0\nCanDownload=0\n");
  CPage_User& page = OpenPage();
  auto* noDownload = Control<QCheckBox>(page, "1020");
  auto* autorun = Control<QCheckBox>(page, "1019");
  // The box is the inverse of the setting: CanDownload=0 shows it checked, and unchecking it turns
  // downloads on.
  EXPECT_TRUE(noDownload->isChecked());
  EXPECT_FALSE(autorun->isChecked());
  noDownload->click();
  EXPECT_TRUE(Client().CanDownload.load());
  autorun->click();
  EXPECT_TRUE(Client().Autorun.load());
  // "Download Now" wakes the download thread even with downloads off.
  noDownload->click();
  EXPECT_FALSE(Client().CanDownload.load());
  // Both events are cleared so that a set one can only come from the click below. With no server
  // threads, nothing waits on them and consumes the signal.
  Client().EV_download.Reset();
  Client().EV_upload.Reset();
  Control<QAbstractButton>(page, "1016")->click();
  EXPECT_TRUE(Client().EV_download.IsSet());
  EXPECT_FALSE(Client().EV_upload.IsSet());
  Control<QAbstractButton>(page, "1017")->click();
  EXPECT_TRUE(Client().EV_upload.IsSet());
}

TEST_F(UserPageTest, LanguageChangeRetitlesUserDeviceAndLogTabs) {
  LoadConfig();  // every slot's Init on; two processors give pages P0 and P1
  CPage_User& page = OpenPage(2);
  CSheet& sheet = window_->Sheet();
  ASSERT_EQ(sheet.count(), 5);
  auto* list = Control<QComboBox>(page, "1028");
  const LanguageTable& table = Client().Languages;
  ASSERT_EQ(list->count(), table.LanguageCount());
  EXPECT_EQ(list->currentIndex(), table.Current());
  int other = -1;
  for (int i = 0; i < table.LanguageCount(); ++i) {
    EXPECT_EQ(list->itemText(i), ToQString(table.Language(i).name));
    // The current language is skipped because selecting the index a combo box already has emits no
    // change signal.
    if (i != table.Current() && table.Language(i).code == u"DE") other = i;
  }
  ASSERT_GE(other, 0) << "the shipped texts have German";
  const QString englishUser = sheet.tabText(0);
  list->setCurrentIndex(other);
  EXPECT_EQ(Client().Languages.Current(), other);
  EXPECT_TRUE(Client().Language.Equals(u"DE"));
  const QString titles[] = {ToQString(Text(u"user")), ToQString(Text(u"device")), "P0", "P1",
                            ToQString(Text(u"log"))};
  // Guards the loop below: if German and English titles were equal, unchanged tabs would pass too.
  EXPECT_NE(titles[0], englishUser);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sheet.tabText(i), titles[i]) << i;
  EXPECT_EQ(window_->windowTitle(), ToQString(Text(u"guititle")));
  EXPECT_EQ(Control<QLabel>(page, "2007")->text(), ToQString(Text(u"credit")));
  EXPECT_EQ(page.windowTitle(), ToQString(Text(u"user")));
  page.OnRefreshUser();
  IniFile ini;
  ini.Load(Path("config.ini"));
  EXPECT_EQ(ini.GetString(u"System", u"Language", u""), u"DE");
}

TEST_F(UserPageTest, EveryRefreshFromAWorkerRecountsTheCacheAndRewritesTheSettings) {
  LoadConfig("[User]\nName=alice\n");
  CPage_User& page = OpenPage();
  ASSERT_EQ(AddWU("wu-1", 1, 10, 10, 20, 0, 0, 0, 0, 0, "2030-01-01 00:00:00"), 0);
  ASSERT_EQ(AddWU("wu-2", 1, 20, 20, 30, 0, 0, 0, 0, 0, "2030-01-01 00:00:00"), 0);
  for (int round = 0; round < 3; ++round) {
    // Removing the file each round means its presence afterwards proves a new write, not a
    // leftover from the round before.
    std::filesystem::remove(Path("config.ini"));
    Client().Credit = 100 + round;
    std::atomic<bool> done{false};
    // Sent from another thread: the sender waits until the page has handled it.
    std::thread sender([&] {
      RefreshUserPage();
      done = true;
    });
    // This thread has to keep handling events while the sender waits for the page; joining first
    // would leave each waiting for the other.
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    sender.join();
    ASSERT_TRUE(std::filesystem::exists(Path("config.ini"))) << round;
    EXPECT_EQ(ConfigInt(u"User", u"CacheNumber"), 2);
    EXPECT_EQ(ConfigInt(u"User", u"Credit"), 100 + round);
    EXPECT_EQ(Client().CacheNumber.load(), 2);
    EXPECT_EQ(Field(page, "1023"), "2");
    // Credits of 100 to 102 stay below the grouping limit, so the plain number matches the field.
    EXPECT_EQ(Field(page, "1012"), QString::number(100 + round));
  }
}

}  // namespace
}  // namespace velmorant

namespace velmorant {
namespace {

// While cache.txt cannot be saved the user page says so, naming the folder, in the user's
// language; the warning goes once a save succeeds again.
TEST_F(UserPageTest, ShowsThatTheCacheCannotBeSaved) {
  LoadConfig("[System]\nLanguage=DE\n");
  Client().Languages.SelectLanguage(u"DE");
  CPage_User& page = OpenPage();
  auto* warning = page.findChild<QLabel*>(QStringLiteral("cacheWarning"));
  ASSERT_NE(warning, nullptr);
  // Asks whether the label would show if the page did, so the answer does not depend on the page
  // itself being on screen.
  EXPECT_FALSE(warning->isVisibleTo(&page));

  // A non-empty directory in the place of cache.txt makes the save fail, since a file can neither
  // be opened for writing there nor renamed over it.
  std::filesystem::create_directories(Path("cache.txt") + "/inside");
  ASSERT_EQ(SaveCache(), 1);
  // The report returns 1 when saving starts to fail and -1 when it works again; the page is
  // refreshed after each before the label is checked.
  ASSERT_EQ(ReportCacheSaveState(), 1);
  page.OnRefreshUser();
  EXPECT_TRUE(warning->isVisibleTo(&page));
  EXPECT_TRUE(warning->text().contains(QString::fromStdString(dir_)))
      << warning->text().toStdString();
  // A word from the German text shows that the warning follows the selected language.
  EXPECT_TRUE(warning->text().contains(QStringLiteral("Zwischenspeicher")));

  std::filesystem::remove_all(Path("cache.txt"));
  ASSERT_EQ(SaveCache(), 0);
  ASSERT_EQ(ReportCacheSaveState(), -1);
  page.OnRefreshUser();
  EXPECT_FALSE(warning->isVisibleTo(&page));
}

}  // namespace
}  // namespace velmorant
