// The whole cycle as a volunteer meets it: a fresh client registers a new user with the
// reference server through the change-user dialog, restarts itself as the real client
// executable, computes on two processors, uploads, and keeps the credit the server
// granted.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "app/ChildProcess.h"
#include "app/ClientApp.h"
#include "net/ServerProtocol.h"
#include "net/ServerThread.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "settings/SettingsStore.h"
#include "ui/AccountTestSupport.h"
#include "ui/CMainDlg.h"
#include "ui/CPage_User.h"
#include "ui/QtText.h"
#include "ui/RegistrationDialog.h"
#include "ui/UiTestSupport.h"

namespace velmorant {
namespace {

using std::chrono::seconds;
using uitest::AccountEntry;
using uitest::ModalDriver;

constexpr int kUnits = 6;
// Wide enough that a unit keeps its slave busy for a while: a slot that is computing
// leaves the next downloaded unit to the idle one, so both processors get work even
// on a fast machine.
constexpr std::int64_t kWidth = 100000000;

// What the server stored for one user, read from its SQLite file.
struct ServerAccount {
  std::int64_t credit = 0;
  std::int64_t uploadedUnits = 0;
  std::string country;
};

std::optional<ServerAccount> ReadServerAccount(const std::string& db, const std::string& name) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return std::nullopt;
  }
  sqlite3_busy_timeout(handle, 1000);
  std::optional<ServerAccount> account;
  sqlite3_stmt* user = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT credit, country FROM users WHERE name = ?", -1, &user,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(user, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(user) == SQLITE_ROW) {
      account = ServerAccount{};
      account->credit = sqlite3_column_int64(user, 0);
      const unsigned char* country = sqlite3_column_text(user, 1);
      if (country != nullptr) account->country = reinterpret_cast<const char*>(country);
    }
  }
  sqlite3_finalize(user);
  sqlite3_stmt* units = nullptr;
  if (account &&
      sqlite3_prepare_v2(handle, "SELECT count(*) FROM workunits WHERE uploaded_by = ? AND done",
                         -1, &units, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(units, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(units) == SQLITE_ROW) account->uploadedUnits = sqlite3_column_int64(units, 0);
  }
  sqlite3_finalize(units);
  sqlite3_close(handle);
  return account;
}

class EndToEndTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset is missing";
    UiFixture::SetUp();
  }

  // The reference server on a free loopback port with a small computation.
  int StartServer() {
    server_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{std::string(VELMORANT_BIN_DIR) + "/velmorant-server", "--listen",
                                 "127.0.0.1:0", "--db", Path("server.db"), "--param", "1",
                                 "--start", "1000000000", "--width", std::to_string(kWidth),
                                 "--units", std::to_string(kUnits)},
        Path("server.out"));
    return uitest::ListeningPort(Path("server.out"), std::chrono::seconds(10));
  }

  // A fresh client directory: the two executables, the texts, and config.ini naming
  // only the server, so that no user is registered yet.
  void MakeClientDirectory(int port) {
    namespace fs = std::filesystem;
    for (const char* program : {"Velmorant GUI", "Velmorant Core"}) {
      fs::copy_file(std::string(VELMORANT_BIN_DIR) + "/" + program, Path(program));
      fs::permissions(Path(program), fs::perms::owner_all);
    }
    fs::copy_file(std::string(VELMORANT_BIN_DIR) + "/country.ini", Path("country.ini"));
    uitest::WriteText(Path("config.ini"),
                      "[System]\nServer=127.0.0.1:" + std::to_string(port) + "\n");
  }

  // The application of a first start in this process, with its texts and settings read
  // as start-up reads them.
  static std::unique_ptr<CClientApp> FirstStart() {
    static int argc = 1;
    static char name[] = "Velmorant GUI";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<CClientApp>(argc, argv);
    app->LoadLanguages();
    app->LoadClientSettings();
    app->ApplyLanguageChoice();
    return app;
  }

  std::unique_ptr<testing::ChildProcess> server_;
};

TEST_F(EndToEndTest, RegisteredClientRestartsComputesUploadsAndKeepsTheServersCredit) {
  const int port = StartServer();
  ASSERT_GT(port, 0) << uitest::ReadText(Path("server.out"));
  MakeClientDirectory(port);

  // The first start, in this process: settings without a user lead to the dialog.
  const std::unique_ptr<CClientApp> first = FirstStart();
  CClientApp& app = *first;
  ASSERT_TRUE(Client().Name.Equals(u"noname"));

  uitest::ClientProcessGuard client(Path("client.pid"));
  app.SetSuccessorExecutable(uitest::WriteClientStarter(Path("start-client"), Path("Velmorant GUI"),
                                                        Path("client.pid"), "/hide",
                                                        testing::FirstProcessors(2)));
  app.SetRegistrationRunner(RunRegistrationDialog);
  int countryItem = -1;
  ModalDriver driver([&](Cdlgchangeuser& dialog) {
    for (int i = 0; i < dialog.Countries().Count(); ++i) {
      if (dialog.Countries().Country(i).code == u"NZ") countryItem = i;
    }
    AccountEntry{false, "volunteer", "s3cret", "s3cret", "v@example.org", countryItem}
        .FillAndConfirm(dialog);
  });
  app.RunMainWindowOrRegistration();

  ASSERT_EQ(driver.dialogs(), 1);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, ToQString(Text(u"regsucrestart")));
  const std::optional<ServerAccount> registered = ReadServerAccount(Path("server.db"), "volunteer");
  ASSERT_TRUE(registered.has_value());
  EXPECT_EQ(registered->country, "NZ");
  EXPECT_EQ(registered->credit, 0);
  {
    IniFile ini;
    ini.Load(Path("config.ini"));
    EXPECT_EQ(ini.GetString(u"User", u"Name", u""), u"volunteer");
  }

  // The real client takes over: it computes on both processors and uploads.
  ASSERT_TRUE(testing::Eventually([&] { return client.Pid() > 0; }, seconds(10)));
  const std::string completed = Utf16ToUtf8(Text(u"wucomplete"));
  auto bothSlotsCompleted = [&] {
    const std::string log = uitest::ReadText(Path("GUILog.txt"));
    return log.find("[P0]" + completed) != std::string::npos &&
           log.find("[P1]" + completed) != std::string::npos;
  };
  std::int64_t configCredit = -1;
  std::optional<ServerAccount> stored;
  const bool agreed = testing::Eventually(
      [&] {
        IniFile ini;
        ini.Load(Path("config.ini"));
        configCredit = ini.GetInt(u"User", u"Credit", -1);
        stored = ReadServerAccount(Path("server.db"), "volunteer");
        // The server's figures are read while uploads go on, so they agree only between
        // two uploads.
        return stored && stored->uploadedUnits >= 3 && stored->credit > 0 &&
               stored->credit == stored->uploadedUnits * kWidth && configCredit == stored->credit &&
               bothSlotsCompleted();
      },
      seconds(60));
  EXPECT_TRUE(agreed) << "config.ini Credit " << configCredit << ", server credit "
                      << (stored ? stored->credit : -1) << " for "
                      << (stored ? stored->uploadedUnits : -1) << " units\n"
                      << uitest::ReadText(Path("GUILog.txt"));
  // Each accepted unit is credited with the width of its range.
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->credit, stored->uploadedUnits * kWidth);
  client.Kill();
}

// A changed account whose password the server refuses: the first refusal (from the
// download or the upload thread, whichever asks first) tells the user in a message and
// opens the change-user dialog; later refusals say nothing more.
TEST_F(EndToEndTest, RefusedAccountIsSaidOnceAndOpensTheChangeUserDialog) {
  const int port = StartServer();
  ASSERT_GT(port, 0) << uitest::ReadText(Path("server.out"));
  MakeClientDirectory(port);
  uitest::WriteText(Path("config.ini"), "[System]\nServer=127.0.0.1:" + std::to_string(port) +
                                            "\nAutorun=0\n[User]\nName=mallory\n[P0]\nInit=0\n"
                                            "[P1]\nInit=0\n");
  LoadSettings();
  Client().Password.Set(u"wrong");
  ASSERT_EQ(adduser(u"mallory", u"right", u"", u""), 0);
  InstallUserPage();
  MainWindowOptions options;
  options.serverThreads = MainWindowOptions::ServerThreads::Window;
  options.serverTiming.startDelay = std::chrono::milliseconds(0);
  options.trayAvailable = true;
  ModalDriver driver;  // confirms the message, then cancels the dialog
  {
    CMainDlg window(options);
    window.show();
    EXPECT_TRUE(uitest::PumpUntil([&] { return driver.dialogs() == 1; }, 20000))
        << uitest::ReadText(Path("GUILog.txt"));
    // More refusals come (Download Now and Upload Now, which skip the back-off after a
    // failed pass); none brings the message back.
    for (int i = 0; i < 3; ++i) {
      RequestDownloadNow();
      RequestUploadNow();
      uitest::PumpFor(300);
    }
    const std::string log = uitest::ReadText(Path("GUILog.txt"));
    const std::string wrong = Utf16ToUtf8(Text(u"usernameorpwwrong"));
    std::size_t refusals = 0;
    for (auto at = log.find(wrong); at != std::string::npos; at = log.find(wrong, at + 1))
      ++refusals;
    EXPECT_GE(refusals, 2u);
  }
  SetUserPageFactory({});
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].key, "wrongaccount");
  EXPECT_TRUE(driver.boxes()[0].text.contains("mallory"));
  EXPECT_EQ(driver.dialogs(), 1);
}

// A first start whose name is taken: the dialog, titled as a registration, says so and
// stays open with what was typed; another name then registers, and the client restarts.
TEST_F(EndToEndTest, TakenNameIsSaidAndTheFirstStartDialogStaysOpen) {
  const int port = StartServer();
  ASSERT_GT(port, 0) << uitest::ReadText(Path("server.out"));
  MakeClientDirectory(port);
  const std::unique_ptr<CClientApp> first = FirstStart();
  CClientApp& app = *first;
  ASSERT_EQ(adduser(u"taken", u"pw1", u"", u""), 0);  // someone else's account

  app.SetSuccessorExecutable("/bin/true");
  app.SetRegistrationRunner(RunRegistrationDialog);
  int shown = 0;
  QString title, nameAfterRefusal, passwordAfterRefusal;
  ModalDriver driver([&](Cdlgchangeuser& dialog) {
    title = dialog.windowTitle();
    if (++shown == 1) {
      AccountEntry{false, "taken", "s3cret", "s3cret", "t@example.org"}.FillAndConfirm(dialog);
      return;
    }
    nameAfterRefusal = uitest::Control<QLineEdit>(dialog, "1011")->text();
    passwordAfterRefusal = uitest::Control<QLineEdit>(dialog, "1010")->text();
    uitest::Control<QLineEdit>(dialog, "1011")->setText("untaken");
    uitest::Control<QPushButton>(dialog, "1")->click();
  });
  app.RunMainWindowOrRegistration();

  EXPECT_EQ(shown, 2);
  EXPECT_EQ(title, ToQString(Text(u"registertitle")));
  EXPECT_EQ(nameAfterRefusal, "taken");
  EXPECT_EQ(passwordAfterRefusal, "s3cret");
  ASSERT_EQ(driver.boxes().size(), 2u);
  EXPECT_EQ(driver.boxes()[0].key, "regnametaken");
  EXPECT_EQ(driver.boxes()[0].text, ToQString(Text(u"regnametaken")));
  EXPECT_EQ(driver.boxes()[1].text, ToQString(Text(u"regsucrestart")));
  EXPECT_TRUE(ReadServerAccount(Path("server.db"), "untaken").has_value());
  IniFile ini;
  ini.Load(Path("config.ini"));
  EXPECT_EQ(ini.GetString(u"User", u"Name", u""), u"untaken");
}

}  // namespace
}  // namespace velmorant
