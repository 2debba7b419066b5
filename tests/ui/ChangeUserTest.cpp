// The change-user dialog with real widgets, and the change of user from a main window.
#include <httplib.h>

#include <QLabel>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/ChildProcess.h"
#include "cache/CacheOperations.h"
#include "net/NetTestSupport.h"
#include "net/ServerProtocol.h"
#include "platform/SingleInstance.h"
#include "ui/AccountTestSupport.h"
#include "ui/CMainDlg.h"
#include "ui/CSheet.h"
#include "ui/ChangeUser.h"
#include "ui/QtText.h"
#include "ui/UiTestSupport.h"
#include "ui/UserPageBase.h"

namespace velmorant {
namespace {

using uitest::AccountEntry;
using uitest::Control;
using uitest::ModalDriver;
using uitest::PumpUntil;

// Gives each dialog test a client directory with the shipped country list and a loaded
// configuration.
class ChangeUserDialogTest : public uitest::UiFixture {
 protected:
  // The base SetUp comes first because Path() needs its directory. copy_file throws when the
  // target exists, so a repeated SetUp needs a directory without country.ini.
  void SetUp() override {
    UiFixture::SetUp();
    std::filesystem::copy_file(std::string(VELMORANT_SOURCE_DIR) + "/data/country.ini",
                               Path("country.ini"));
    LoadConfig();
  }
  // Looks the key up at the moment of the call, so the expected text follows the language selected
  // then: after SelectLanguage(u"ZH"), T(u"ok") is the Chinese text.
  QString T(std::u16string_view key) { return ToQString(Text(key)); }
};

TEST_F(ChangeUserDialogTest, EveryControlCarriesItsText) {
  Client().Name.Set(u"carol");
  Client().Email.Set(u"carol@example.org");
  Cdlgchangeuser dialog;
  EXPECT_EQ(dialog.windowTitle(), T(u"changeuser"));
  // The ids are the widgets' object names, by which Control finds them; the keys are looked up
  // through T, so the test holds no wording of its own.
  const struct {
    const char* id;
    const char16_t* key;
  } texts[] = {{"2002", u"regnewuser"},
               {"2003", u"useolduser"},
               {"2007", u"username"},
               {"2008", u"password"},
               {"2009", u"rpassword"},
               {"2010", u"email"},
               {"2011", u"countryregion"},
               {"1029", u"emailnote"},
               {"1", u"ok"},
               {"2", u"cancel"}};
  for (const auto& t : texts) {
    QWidget* w = Control<QWidget>(dialog, t.id);
    ASSERT_NE(w, nullptr) << t.id;
    // QLabel and QAbstractButton have no common base with text(), so the label is tried first and
    // the rest is taken as a button. A row of this table may therefore name only a label or a
    // button.
    const QString shown = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                   : qobject_cast<QAbstractButton*>(w)->text();
    EXPECT_EQ(shown, T(t.key)) << t.id;
  }
  EXPECT_EQ(Control<QLabel>(dialog, "label_invalidcharnote")->text(), T(u"invalidcharnote"));
  // The account's name and e-mail are offered; the passwords start empty and hidden.
  EXPECT_EQ(Control<QLineEdit>(dialog, "1011")->text(), "carol");
  EXPECT_EQ(Control<QLineEdit>(dialog, "1013")->text(), "carol@example.org");
  for (const char* id : {"1010", "1012"}) {
    EXPECT_EQ(Control<QLineEdit>(dialog, id)->text(), "") << id;
    EXPECT_EQ(Control<QLineEdit>(dialog, id)->echoMode(), QLineEdit::Password) << id;
  }
  EXPECT_TRUE(Control<QRadioButton>(dialog, "2002")->isChecked());
  EXPECT_FALSE(Control<QRadioButton>(dialog, "2003")->isChecked());
  EXPECT_EQ(dialog.GetMode(), Cdlgchangeuser::RegisterNewUser);
}

TEST_F(ChangeUserDialogTest, NameAndEmailStopTakingCharactersAtTheirWidth) {
  Cdlgchangeuser dialog;
  const struct {
    const char* id;
    int chars;
  } fields[] = {{"1011", Cdlgchangeuser::kNameFieldChars},
                {"1013", Cdlgchangeuser::kEmailFieldChars}};
  for (const auto& f : fields) {
    QLineEdit* edit = Control<QLineEdit>(dialog, f.id);
    // The name and e-mail fields are prefilled from the account, so they are emptied first;
    // otherwise old characters would count towards the limit.
    edit->clear();
    // Types five characters more than fit, through key events as a user would. The field must end
    // at exactly f.chars, so both a missing limit and one that is too small fail.
    QTest::keyClicks(edit, QString(f.chars + 5, QChar('x')));
    EXPECT_EQ(edit->text().size(), f.chars) << f.id;
    EXPECT_GE(edit->minimumWidth(), edit->fontMetrics().averageCharWidth() * f.chars) << f.id;
  }
  // The password is not cut: an overlong one is refused by its own rule.
  QLineEdit* password = Control<QLineEdit>(dialog, "1010");
  // 40 characters is twice the longest password the check table accepts, and all of them must stay
  // in the field. Silent cutting would leave the user with a password other than the one typed.
  QTest::keyClicks(password, QString(40, QChar('p')));
  EXPECT_EQ(password->text().size(), 40);
}

TEST_F(ChangeUserDialogTest, ModesEnableAndDisableTheRegistrationFields) {
  Cdlgchangeuser dialog;
  const char* registrationOnly[] = {"1012", "1013", "2009", "2010", "2011", "1028"};
  const char* always[] = {"1011", "1010", "2007", "2008"};
  // A new dialog starts in registration mode, so the existing-user button is clicked first. That
  // makes both rounds a real change: the first shows the fields being disabled, the second shows
  // them coming back.
  for (bool existing : {true, false}) {
    Control<QRadioButton>(dialog, existing ? "2003" : "2002")->click();
    // The mode is compared as a number: 1 for an existing user, 0 for a registration.
    EXPECT_EQ(dialog.GetMode(), existing ? 1 : 0);
    EXPECT_EQ(Control<QRadioButton>(dialog, "2003")->isChecked(), existing);
    EXPECT_EQ(Control<QRadioButton>(dialog, "2002")->isChecked(), !existing);
    for (const char* id : registrationOnly)
      EXPECT_EQ(Control<QWidget>(dialog, id)->isEnabled(), !existing) << id;
    for (const char* id : always) EXPECT_TRUE(Control<QWidget>(dialog, id)->isEnabled()) << id;
  }
}

// One input of the dialog and the answer expected to it. The refusal is a language key, which is
// also the object name of the message box that shows it.
struct CheckCase {
  const char* what;
  bool existingUser;
  const char16_t* name;
  const char16_t* password;
  const char16_t* repeated;
  const char16_t* refusal;  // empty: accepted
};

// Several rows break more than one rule to pin the order of the checks. The name "a," is too short
// and holds a comma, yet differing passwords are reported first. "ab" with the password "p'w"
// gives pwinvalid, not nametooshort, and "ab|>" with an empty password gives nameinvalid, not
// pwempty. The rows of 20 and 21 characters mark the upper limits from both sides.
const CheckCase kChecks[] = {
    {"mismatch comes before an invalid name", false, u"a,", u"secret1", u"secret2", u"pwmismatch"},
    {"existing user: repeated password ignored", true, u"alice", u"secret1", u"other", u""},
    {"noname is the unregistered mark", false, u"noname", u"pw", u"pw", u"noname"},
    {"NoName differs in case", false, u"NoName", u"pw", u"pw", u""},
    {"comma in a three-character name", false, u"a,b", u"pw", u"pw", u"nameinvalid"},
    {"every forbidden character of a name", false, u"ab|>", u"", u"", u"nameinvalid"},
    {"quote in a name", false, u"ab\"c", u"", u"", u"nameinvalid"},
    {"forbidden character of a password", false, u"alice", u"p;w", u"p;w", u"pwinvalid"},
    {"password checked before the name's length", false, u"ab", u"p'w", u"p'w", u"pwinvalid"},
    {"two characters", false, u"ab", u"pw", u"pw", u"nametooshort"},
    {"three characters", false, u"abc", u"pw", u"pw", u""},
    {"twenty characters", false, u"abcdefghijklmnopqrst", u"pw", u"pw", u""},
    {"twenty-one characters", false, u"abcdefghijklmnopqrstu", u"pw", u"pw", u"nametoolong"},
    {"twenty-character password", false, u"alice", u"12345678901234567890", u"12345678901234567890",
     u""},
    {"twenty-one-character password", false, u"alice", u"123456789012345678901",
     u"123456789012345678901", u"pwtoolong"},
    {"empty password of a new user", false, u"alice", u"", u"", u"pwempty"},
    {"empty password of an existing user", true, u"alice", u"", u"", u""},
    {"existing user with an overlong password", true, u"alice", u"123456789012345678901", u"",
     u"pwtoolong"},
};

class DialogCheckTest : public ChangeUserDialogTest,
                        public ::testing::WithParamInterface<CheckCase> {};

// The dialog is never shown here; its OK button is clicked directly. The driver must exist before
// that click, because a refusal opens a modal box and only the driver's timer presses its button.
TEST_P(DialogCheckTest, RefusesWithTheFirstBrokenRuleOrAccepts) {
  const CheckCase& c = GetParam();
  Cdlgchangeuser dialog;
  ModalDriver driver;
  // The country member is left at its default of -1, so the entry picks nothing from the list.
  AccountEntry entry{c.existingUser, ToQString(c.name), ToQString(c.password),
                     ToQString(c.repeated), "me@example.org"};
  entry.FillAndConfirm(dialog);
  const std::u16string refusal = c.refusal;
  // An accepted entry must open no box at all and hand back name, password and e-mail exactly as
  // typed.
  if (refusal.empty()) {
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(driver.boxes().empty());
    EXPECT_EQ(dialog.UserName(), c.name);
    EXPECT_EQ(dialog.Password(), c.password);
    EXPECT_EQ(dialog.Email(), u"me@example.org");
    EXPECT_EQ(dialog.GetMode(), c.existingUser ? 1 : 0);
    return;
  }
  // Exactly one box is expected even for a row that breaks several rules, since checking stops at
  // the first broken one.
  ASSERT_EQ(driver.boxes().size(), 1u);
  const uitest::SeenBox& box = driver.boxes()[0];
  EXPECT_EQ(box.key, ToQString(refusal));
  EXPECT_EQ(box.text, T(refusal));
  EXPECT_EQ(box.title, T(u"changeuser"));
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // The fields stay as typed for the user to correct.
  EXPECT_EQ(Control<QLineEdit>(dialog, "1011")->text(), ToQString(c.name));
  EXPECT_EQ(Control<QLineEdit>(dialog, "1010")->text(), ToQString(c.password));
}

// Test names may hold only letters, digits and underscores, so the descriptions with their blanks
// cannot serve as names. The index is used instead: the first row becomes case0.
INSTANTIATE_TEST_SUITE_P(Table, DialogCheckTest, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The list shows an entry whose code is two blanks, but that entry counts only once the user picks
// it. Untouched, the dialog reports an empty code, which is a different value from the two blanks.
TEST_F(ChangeUserDialogTest, NoCountryEntryIsPreselectedAndTheCodeStaysEmpty) {
  Cdlgchangeuser dialog;
  QComboBox* list = Control<QComboBox>(dialog, "1028");
  ASSERT_EQ(list->count(), dialog.Countries().Count());
  EXPECT_EQ(dialog.Countries().Country(list->currentIndex()).code, u"  ");
  AccountEntry{false, "alice", "pw", "pw", ""}.FillAndConfirm(dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.CountryCode(), u"");
}

// Each row brings its own country file. The section [^^] comes out as the code of two blanks and
// is the entry shown at the start; without it nothing is selected and the index is -1. With
// Germany and France listed, the picks 1 and 0 end on entry 0, so DE is expected.
TEST_F(ChangeUserDialogTest, CountryCodeIsTheLastOnePicked) {
  struct Case {
    const char* file;
    int selectedAtStart;  // -1: none
    std::vector<int> picks;
    std::u16string code;
  } cases[] = {
      {"[^^]\nfullname=none\n[DE]\nfullname=Germany\n[FR]\nfullname=France\n", 0, {1, 2}, u"FR"},
      {"[^^]\nfullname=none\n[DE]\nfullname=Germany\n", 0, {1, 0}, u"  "},
      {"[DE]\nfullname=Germany\n[FR]\nfullname=France\n", -1, {}, u""},
      {"[DE]\nfullname=Germany\n[FR]\nfullname=France\n", -1, {1, 0}, u"DE"},
      {"", -1, {}, u""},
  };
  for (const Case& c : cases) {
    // The file has to be written before the dialog is built, because the list is already filled
    // when the constructor returns.
    uitest::WriteText(Path("country.ini"), c.file);
    Cdlgchangeuser dialog;
    QComboBox* list = Control<QComboBox>(dialog, "1028");
    EXPECT_EQ(list->currentIndex(), c.selectedAtStart) << c.file;
    // A combo box signals only a change of its index. To pick the entry shown at the start, a row
    // first moves to 1 and then back to 0.
    for (int pick : c.picks) list->setCurrentIndex(pick);
    AccountEntry{false, "alice", "pw", "pw", ""}.FillAndConfirm(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Picking the blank entry gives two blanks, while never picking gives an empty string, so the
    // two outcomes stay distinguishable.
    EXPECT_EQ(dialog.CountryCode(), c.code) << c.file;
  }
}

// The change of user from a main window without server threads.
class ChangeUserTest : public ChangeUserDialogTest {
 protected:
  // Loads the configuration a second time, now with a known account and an address where nothing
  // answers, so no test reaches a real server by accident.
  void SetUp() override {
    ChangeUserDialogTest::SetUp();
    LoadConfig("Server=127.0.0.1:1\n[User]\nName=olduser\n");
  }
};

// The question comes only for a slot that has Init and Enable on and lies below the processor
// count. Each of the last three rows breaks one of these conditions and must lead straight to the
// dialog.
TEST_F(ChangeUserTest, ComputingProcessorsAreOfferedToBeStoppedFirst) {
  struct Case {
    int slot;
    bool init, enable;
    bool asked;
  } cases[] = {
      {1, true, true, true},
      {1, true, false, false},
      {1, false, true, false},
      {2, true, true, false},  // beyond the two processors
  };
  for (const Case& c : cases) {
    // With two processors the valid slots are 0 and 1, so slot 2 is ignored although it is set up
    // as computing.
    Client().DeviceInfo.ProcessorCount = 2;
    CMainDlg window(uitest::OfflineWindow());
    // Every slot is written in every round; otherwise the slot of an earlier row would stay
    // switched on and decide the next one.
    for (int i = 0; i < kProcessorSlots; ++i) {
      Client().ProcessorSettings[i].Init = i == c.slot ? c.init : false;
      Client().ProcessorSettings[i].Enable = i == c.slot ? c.enable : false;
      Client().ProcessorRuntime[i].State = i == c.slot ? Processing : Ready;
    }
    ModalDriver driver;  // cancels the dialog when it comes
    driver.AnswerQuestionsWith(QMessageBox::No);
    // There are two ways to end without a change: No to the question gives RefusedWhileComputing,
    // and the driver without a handler rejects the dialog, which gives Cancelled.
    const ChangeUserResult result = ChangeUser(window);
    EXPECT_EQ(result,
              c.asked ? ChangeUserResult::RefusedWhileComputing : ChangeUserResult::Cancelled)
        << c.slot << c.init << c.enable;
    // The question precedes the dialog, so after a No the dialog must never have appeared.
    EXPECT_EQ(driver.dialogs(), c.asked ? 0 : 1);
    if (c.asked) {
      ASSERT_EQ(driver.boxes().size(), 1u);
      EXPECT_EQ(driver.boxes()[0].key, "stopallcpuask");
      EXPECT_EQ(driver.boxes()[0].text, T(u"stopallcpuask"));
      EXPECT_EQ(driver.boxes()[0].title, "Velmorant");
      EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Question);
      EXPECT_EQ(driver.boxes()[0].buttons.size(), 2);
      EXPECT_TRUE(driver.boxes()[0].buttons.contains(T(u"yes")));
      EXPECT_TRUE(driver.boxes()[0].buttons.contains(T(u"no")));
      // Declining leaves the processor as it was.
      EXPECT_TRUE(Client().ProcessorSettings[c.slot].Enable.load());
    } else {
      EXPECT_TRUE(driver.boxes().empty());
    }
    // Neither outcome may touch the account.
    EXPECT_TRUE(Client().Name.Equals(u"olduser"));
  }
}

// Nothing listens on port 1: the registration cannot reach the server. The dialog stays
// open with what was typed and the message names the address to check.
TEST_F(ChangeUserTest, UnreachableServerKeepsTheDialogOpenAndNamesTheAddress) {
  // With Init off everywhere there is no question about computing processors, so the single box
  // counted below can only be the refusal.
  for (int i = 0; i < kProcessorSlots; ++i) Client().ProcessorSettings[i].Init = false;
  CMainDlg window(uitest::OfflineWindow());
  int shown = 0;
  QString nameAfterRefusal, emailAfterRefusal;
  // The driver calls this again for as long as the dialog stays visible. The first call submits
  // the registration and returns after the refusal box has been confirmed. The second finds the
  // dialog still open, notes its fields and cancels it, which lets ChangeUser return.
  ModalDriver driver([&](Cdlgchangeuser& d) {
    if (++shown == 1) {
      AccountEntry{false, "newuser", "pw", "pw", "n@example.org"}.FillAndConfirm(d);
      return;
    }
    nameAfterRefusal = Control<QLineEdit>(d, "1011")->text();
    emailAfterRefusal = Control<QLineEdit>(d, "1013")->text();
    d.reject();
  });
  EXPECT_EQ(ChangeUser(window), ChangeUserResult::Cancelled);
  EXPECT_GE(shown, 2) << "the dialog closed after the refusal";
  EXPECT_EQ(nameAfterRefusal, "newuser");
  EXPECT_EQ(emailAfterRefusal, "n@example.org");
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].key, "regunreachable");
  EXPECT_TRUE(driver.boxes()[0].text.contains("127.0.0.1:1"))
      << driver.boxes()[0].text.toStdString();
  EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(Client().Name.Equals(u"olduser"));
}

// Checks the mapping alone, without a request. Code 1 has its own text, failures to open, connect,
// send or read count as an unreachable server, and an HTTP status error or another code such as 2
// or 999 gets the general message.
TEST_F(ChangeUserDialogTest, EachRegistrationRefusalHasItsOwnMessage) {
  struct Case {
    int code;
    const char16_t* key;
  } cases[] = {
      {1, u"regnametaken"},
      {NET_OPEN_FAILED, u"regunreachable"},
      {NET_CONNECT_FAILED, u"regunreachable"},
      {NET_SEND_FAILED, u"regunreachable"},
      {NET_READ_FAILED, u"regunreachable"},
      {NET_HTTP_STATUS, u"regfailed"},
      {2, u"regfailed"},
      {999, u"regfailed"},
      {REQUEST_EXCEPTION, u"regunreachable"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Cdlgchangeuser::RegistrationRefusal(c.code), c.key) << c.code;
  // The texts differ, so the user can tell the two cases apart.
  EXPECT_NE(T(u"regnametaken"), T(u"regunreachable"));
}

TEST_F(ChangeUserDialogTest, CountriesShowInTheInterfaceLanguageAndSendTheirCode) {
  const struct {
    const char16_t* language;
    const char* germany;
  } cases[] = {{u"EN", "Germany"}, {u"DE", "Deutschland"}, {u"ZH", "德国"}};
  for (const auto& c : cases) {
    // The language is selected before the dialog is built, and each round builds a new one, so the
    // list is filled with names of that language.
    Client().Languages.SelectLanguage(c.language);
    Cdlgchangeuser dialog;
    int index = -1;
    // The entry is found by its code, so the test depends neither on its position in the file nor
    // on its translated name.
    for (int i = 0; i < dialog.Countries().Count(); ++i)
      if (dialog.Countries().Country(i).code == u"DE") index = i;
    ASSERT_GE(index, 0);
    QComboBox* list = Control<QComboBox>(dialog, "1028");
    EXPECT_EQ(list->itemText(index), QString::fromUtf8(c.germany));
    EXPECT_EQ(list->count(), dialog.Countries().Count());
    AccountEntry{false, "alice", "pw", "pw", "", index}.FillAndConfirm(dialog);
    EXPECT_EQ(dialog.CountryCode(), u"DE") << "the code, not the shown name, is sent";
  }
}

TEST_F(ChangeUserDialogTest, FirstStartTitleSaysItRegisters) {
  Cdlgchangeuser dialog;
  EXPECT_EQ(dialog.windowTitle(), T(u"changeuser"));
  // The title changes on a dialog that already exists, so the call may come after construction.
  dialog.SetFirstStart();
  EXPECT_EQ(dialog.windowTitle(), T(u"registertitle"));
  EXPECT_NE(T(u"registertitle"), T(u"changeuser"));
}

TEST_F(ChangeUserDialogTest, MessageBoxButtonsSpeakTheChosenLanguage) {
  Client().Languages.SelectLanguage(u"ZH");
  Cdlgchangeuser dialog;
  ModalDriver driver;
  AccountEntry{false, "ab", "pw", "pw", ""}.FillAndConfirm(dialog);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].key, "nametooshort");
  EXPECT_EQ(driver.boxes()[0].buttons, QStringList{T(u"ok")});
  // Compares with a literal text as well. Without it, the check above would still pass if both
  // sides fell back to the same untranslated text.
  EXPECT_EQ(T(u"ok"), QString::fromUtf8("确定"));
}

// An Exit (or a signal to end) while the registration request is under way runs the
// close handler; the change is then abandoned: the old account stays, in memory and in
// config.ini, and no successor starts.
TEST_F(ChangeUserTest, CloseDuringRegistrationAbandonsTheChange) {
  httplib::Server server;
  std::atomic<int> requests{0};
  // The answer is held back for 800 ms so that the Exit at 300 ms falls into the running request.
  // Counting the requests shows that the registration had really been sent.
  server.Get("/adduser", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    res.set_content("VELMORANT_ISAPI_ADDUSER\n0\n0\n", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // Listening blocks until the server is stopped, so it gets its own thread. The port is bound
  // before that, so its number is known and connections can already queue.
  std::thread serving([&] { server.listen_after_bind(); });
  Client().Server.Set(U16("127.0.0.1:" + std::to_string(port)));
  // A plain query (this small server reads no second question mark).
  Client().URL_AddUser.Set(u"/adduser");
  for (int i = 0; i < kProcessorSlots; ++i) Client().ProcessorSettings[i].Init = false;
  SaveSettings();

  // The successor here is a script that only creates this file, so the file's absence shows that
  // it was not started.
  const std::string marker = Path("successor-started");
  uitest::WriteText(Path("successor"), "#!/bin/sh\ntouch '" + marker + "'\n");
  std::filesystem::permissions(Path("successor"), std::filesystem::perms::owner_all);
  {
    CMainDlg window(uitest::OfflineWindow());
    window.show();
    ASSERT_TRUE(PumpUntil([&] { return window.Running(); }));
    ModalDriver driver([](Cdlgchangeuser& d) {
      AccountEntry{false, "newuser", "pw", "pw", "n@example.org"}.FillAndConfirm(d);
    });
    // The tray menu's Exit, while the request waits for the server.
    QTimer::singleShot(300, &window, [&] {
      if (requests.load() == 1) window.OnExit();
    });
    EXPECT_EQ(ChangeUser(window, Path("successor")), ChangeUserResult::Abandoned);
    EXPECT_EQ(requests.load(), 1);
    EXPECT_TRUE(window.Closed());
    // The user has asked to leave, so no message about the unfinished registration may appear.
    EXPECT_TRUE(driver.boxes().empty());
  }
  EXPECT_TRUE(Client().Name.Equals(u"olduser"));
  IniFile ini;
  ini.Load(Path("config.ini"));
  EXPECT_EQ(ini.GetString(u"User", u"Name", u""), u"olduser");
  // A successor started by mistake would need a moment to create its file, so the check waits
  // before looking for it.
  uitest::PumpFor(300);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // stop makes the listening call return; joining first would wait forever.
  server.stop();
  serving.join();
}

// The download and upload threads belong to the window: the orderly end and the change
// of user stop and join them before the last save of the cache and before a successor
// starts, so nothing of this client reaches the server or the cache afterwards. Here
// the server fails every request, so that both threads keep asking every few
// milliseconds for as long as they live.
TEST_F(ChangeUserTest, ServerThreadsEndBeforeTheCacheIsLeftBehind) {
  for (bool changeUser : {false, true}) {
    SCOPED_TRACE(changeUser ? "change of user" : "orderly end");
    test::ScriptedServer server({test::Answer{500, ""}});
    Client().Server.Set(U16(server.Address()));
    for (int i = 0; i < kProcessorSlots; ++i) Client().ProcessorSettings[i].Init = false;
    // Gives both threads lasting work. The cache holds fewer units than Cache_Low, so the download
    // thread keeps asking, and the finished unit added below is there to be uploaded. The retry
    // limits are far above what the test can use up, so neither thread gives up early.
    Client().Cache_Low = 3;
    Client().CanDownload = true;
    Client().Download_Retry = 1000000;
    Client().Upload_Retry = 1000000;
    // The unit is added first and then saved as finished under the same id and range, since saving
    // a result needs its record in the cache.
    ASSERT_EQ(AddWU("wu-done", 1, 0, 10, 10, 1, 2, 3, 4, 5, "2099-01-01 00:00:00"), 0);
    ASSERT_EQ(SaveWU("wu-done", 1, 0, 10, 10, 1, 2, 3, 4, 5, WU_FINISHED), 0);
    uitest::WriteText(Path("successor"), "#!/bin/sh\n");
    std::filesystem::permissions(Path("successor"), std::filesystem::perms::owner_all);

    MainWindowOptions options = uitest::OfflineWindow();
    // Switches the server threads on for this window. Without a start delay and with pauses of 20
    // ms, the ten requests awaited below arrive quickly.
    options.serverThreads = MainWindowOptions::ServerThreads::Window;
    options.serverTiming.startDelay = std::chrono::milliseconds(0);
    options.serverTiming.downloadRetryPause = std::chrono::milliseconds(20);
    options.serverTiming.uploadRetryPause = std::chrono::milliseconds(20);
    CMainDlg window(options);
    window.show();
    // Waits for proof that requests are flowing; otherwise a quiet server after the end would show
    // nothing.
    ASSERT_TRUE(PumpUntil([&] { return server.Requests() >= 10; }, 10000));
    if (changeUser) {
      ModalDriver driver([](Cdlgchangeuser& d) {
        // Logs in as an existing user, which succeeds here although the server fails every
        // request.
        AccountEntry{true, "alice", "secret", "", ""}.FillAndConfirm(d);
      });
      ASSERT_EQ(ChangeUser(window, Path("successor")), ChangeUserResult::Changed);
    } else {
      window.OnExit();
    }
    // The count and the cache are taken as soon as the client has ended. The 400 ms that follow
    // span about twenty retry pauses, so a thread still alive would raise the count.
    const int requests = server.Requests();
    const std::string cache = uitest::ReadText(Path("cache.txt"));
    uitest::PumpFor(400);
    EXPECT_EQ(server.Requests(), requests) << "a server thread outlived the end";
    EXPECT_EQ(uitest::ReadText(Path("cache.txt")), cache);
    // The finished unit was never accepted by the server, so the last save must still contain it.
    EXPECT_NE(cache.find("wu-done"), std::string::npos);
    // Ends and renews the fixture by hand, so the second round does not inherit the cache or
    // account of the first. SetUp also follows the last round, because the framework calls
    // TearDown once more after the test.
    TearDown();
    SetUp();
  }
}

// The successor starts while this client still holds both single-instance locks and
// takes them over as soon as this client lets them go.
TEST_F(ChangeUserTest, SuccessorTakesOverTheInstanceLocks) {
  // The starter script runs the client through taskset, so without that program the successor
  // could not start.
  if (::access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset is missing";
  std::filesystem::copy_file(std::string(VELMORANT_BIN_DIR) + "/Velmorant GUI",
                             Path("Velmorant GUI"));
  std::filesystem::permissions(Path("Velmorant GUI"), std::filesystem::perms::owner_all);
  for (int i = 0; i < kProcessorSlots; ++i) Client().ProcessorSettings[i].Init = false;
  SaveSettings();  // the successor computes nothing: no processor page

  // Held by pointer so that the locks can be released in the middle of the test, while this
  // process goes on and watches who takes them.
  auto locks =
      std::make_unique<SingleInstance>(InstanceLockPathsFor(dir_, std::getenv("XDG_RUNTIME_DIR")));
  ASSERT_TRUE(locks->TestDirectory());
  ASSERT_TRUE(locks->TestSession());
  const InstanceLockPaths paths = InstanceLockPathsFor(dir_, std::getenv("XDG_RUNTIME_DIR"));

  // Declared before anything is started, so the successor is killed even when a failed assertion
  // leaves the test early.
  uitest::ClientProcessGuard successor(Path("successor.pid"));
  const std::string starter =
      uitest::WriteClientStarter(Path("start-client"), Path("Velmorant GUI"), Path("successor.pid"),
                                 "/hide", testing::FirstProcessors(2));
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  ASSERT_TRUE(PumpUntil([&] { return window.Running(); }));
  ASSERT_TRUE(window.TrayRecord().added);
  ModalDriver driver([](Cdlgchangeuser& d) {
    AccountEntry{true, "alice", "secret", "", ""}.FillAndConfirm(d);
  });
  // ChangeUser reports success while the locks are still held here; it does not wait for the
  // successor to take them.
  EXPECT_EQ(ChangeUser(window, starter), ChangeUserResult::Changed);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].key, "userchangedrestart");
  EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Information);
  EXPECT_FALSE(window.Running());
  EXPECT_FALSE(window.TrayRecord().added);
  EXPECT_TRUE(Client().Name.Equals(u"alice"));
  IniFile ini;
  ini.Load(Path("config.ini"));
  EXPECT_EQ(ini.GetString(u"User", u"Name", u""), u"alice");

  // The script writes its id before it becomes the client, so the id can appear slightly before
  // the client itself runs.
  ASSERT_TRUE(testing::Eventually([&] { return successor.Pid() > 0; }, std::chrono::seconds(10)));
  const pid_t pid = successor.Pid();
  // While this client holds the locks, the successor runs but holds neither.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Signal 0 delivers nothing and only tests that the process id exists. A successor that gave up
  // at the first refused lock is what this check is after.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_EQ(testing::LockHolder(paths.directory), ::getpid());
  locks.reset();  // as when this client's process ends
  // Both locks must belong to the successor at the same moment; holding just one of them is not a
  // completed takeover.
  EXPECT_TRUE(testing::Eventually(
      [&] {
        return testing::LockHolder(paths.directory) == pid &&
               testing::LockHolder(paths.session) == pid;
      },
      std::chrono::seconds(15)));
}

}  // namespace
}  // namespace velmorant
