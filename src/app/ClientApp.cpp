#include "app/ClientApp.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/ResponsiveWait.h"
#include "cache/CacheFile.h"
#include "device/DeviceIdentification.h"
#include "lang/LanguageTable.h"
#include "log/EventLog.h"
#include "net/ServerProtocol.h"
#include "platform/AtomicFile.h"
#include "platform/CommandLine.h"
#include "platform/ExePath.h"
#include "platform/ProcessLaunch.h"
#include "platform/TextCodec.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsWriter.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

constexpr int kMaxProcessors = 8;
constexpr std::uint32_t kLowestOsMajor = 5;
// The caption of the first-run messages, not a language key.
constexpr char16_t kProductCaption[] = u"Velmorant";

CClientApp* currentApp = nullptr;

std::u16string Lookup(std::u16string_view key) {
  return Client().Languages.Lookup(key);
}

QString ToQString(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

// The successor is the running program itself; when its file has been replaced or
// removed since it started, the kernel's own link still reaches the running image.
std::string RunningExecutable() {
  const std::string path = ExecutablePath();
  if (!path.empty() && ::access(path.c_str(), X_OK) == 0) return path;
  return "/proc/self/exe";
}

RegistrationOutcome NoRegistrationDialog() {
  return {};
}

}  // namespace

CClientApp::CClientApp(int& argc, char** argv)
    : argc_(argc),
      argv_(argv),
      mainWindowRunner_(RunPlaceholderMainWindow),
      registrationRunner_(NoRegistrationDialog) {
  currentApp = this;
}

CClientApp::~CClientApp() {
  settingsWriter_.reset();
  if (currentApp == this) currentApp = nullptr;
}

CClientApp* CClientApp::Current() {
  return currentApp;
}

bool CClientApp::InitInstance() {
  ReadCommandLine();
  DerivePaths();
  // A second client ends here without a message, a log line or a file written.
  if (!TestDirectoryInstance()) return false;
  if (!TestSessionInstance()) return false;
  InitialisePlatform();
  LoadLanguages();
  if (!CheckOperatingSystem()) return false;
  if (!CheckProcessorCount()) return false;
  CreateSynchronisationObjects();
  MeasureProcessorClock();
  InitialiseLog();
  if (!LoadWorkUnitCache()) return false;
  LoadClientSettings();
  ApplyLanguageChoice();
  RunMainWindowOrRegistration();
  return false;
}

int CClientApp::ExitInstance() {
  // Pending writes are served first; then every value is written once more.
  settingsWriter_.reset();
  // An instance that ended before loading its settings must not overwrite the
  // settings of the client that is running.
  if (settingsLoaded_) SaveSettings();
  return 0;
}

void CClientApp::RestartClient() {
  // Saved first, so that the successor reads the account just entered.
  SaveSettings();
  const std::string executable =
      successorExecutable_.empty() ? RunningExecutable() : successorExecutable_;
  (void)SpawnDetached(executable, {"/nomutex"}, Utf16ToUtf8(Client().exepath.Get()));
}

void CClientApp::CloseMainWindowSequence() {
  SaveSettings();
  SaveCache();
  WriteLog(LOG_TRACE, CH_GLOBAL,
           std::string_view("============================================"
                            "Velmorant GUI Exit"
                            "============================================"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void CClientApp::ShowMessage(std::u16string_view textKey, const std::u16string& caption,
                             MessageIcon icon) {
  QMessageBox::Icon boxIcon = QMessageBox::Information;
  if (icon == MessageIcon::Exclamation) boxIcon = QMessageBox::Warning;
  if (icon == MessageIcon::Error) boxIcon = QMessageBox::Critical;
  QMessageBox box(boxIcon, ToQString(caption), ToQString(Lookup(textKey)), QMessageBox::Ok);
  box.exec();
}

void CClientApp::ReadCommandLine() {
  const CommandLineFlags flags = ParseArguments(argc_, argv_);
  Client().Hide = flags.Hide;
  Client().NoMutex = flags.NoMutex;
}

void CClientApp::DerivePaths() {
  const std::string dir = ExecutableDirectory();
  Client().exepath.Set(Utf8ToUtf16(dir));
  Client().CachePath.Set(Utf8ToUtf16(dir + "/cache.txt"));
}

bool CClientApp::TestDirectoryInstance() {
  singleInstance_ = std::make_unique<SingleInstance>(
      InstanceLockPathsFor(Utf16ToUtf8(Client().exepath.Get()), std::getenv("XDG_RUNTIME_DIR")));
  if (Client().NoMutex) {
    // The predecessor still holds both locks; take them over once it has gone.
    singleInstance_->AcquireWhenFree();
    return true;
  }
  return singleInstance_->TestDirectory();
}

bool CClientApp::TestSessionInstance() {
  if (Client().NoMutex || !singleInstance_) return true;
  return singleInstance_->TestSession();
}

void CClientApp::InitialisePlatform() {
  if (QApplication::instance() == nullptr)
    application_ = std::make_unique<QApplication>(argc_, argv_);
}

void CClientApp::LoadLanguages() {
  Client().Languages.Load(Utf16ToUtf8(Client().exepath.Get()));
}

bool CClientApp::CheckOperatingSystem() {
  if (Client().DeviceInfo.OsVersion.major >= kLowestOsMajor) return true;
  ShowMessage(u"windowslowversion", Lookup(u"error"), MessageIcon::Error);
  return false;
}

bool CClientApp::CheckProcessorCount() {
  if (Client().DeviceInfo.ProcessorCount <= kMaxProcessors) return true;
  ShowMessage(u"toomanycpu", Lookup(u"Error"), MessageIcon::Error);
  return false;
}

void CClientApp::CreateSynchronisationObjects() {
  ClientState& s = Client();
  s.LogViewEvent.Reinitialise(Event::Mode::AutoReset, false);
  // Signalled so that the upload thread makes one pass right after it starts.
  s.EV_upload.Reinitialise(Event::Mode::AutoReset, true);
  s.EV_download.Reinitialise(Event::Mode::AutoReset, false);
  // CacheMutex and LogMutex are plain mutexes that exist with the state, unowned.
}

void CClientApp::MeasureProcessorClock() {
  MeasureClock();
}

void CClientApp::InitialiseLog() {
  Client().LogRing.LogWritten = 0;
  Client().LogRing.LogShown = 0;
}

bool CClientApp::LoadWorkUnitCache() {
  // A client killed in the middle of a save leaves its temporary file behind.
  const std::string cachePath = Utf16ToUtf8(Client().CachePath.Get());
  RemoveStaleTemporaries(cachePath, 60);
  RemoveStaleTemporaries(Utf16ToUtf8(Client().exepath.Get()) + "/config.ini", 60);
  if (LoadCache() != 2) return true;
  ShowMessage(u"unknownerr", Lookup(u"Error"), MessageIcon::Error);
  return false;
}

void CClientApp::LoadClientSettings() {
  LoadSettings();
  settingsLoaded_ = true;
  settingsWriter_ = std::make_unique<SettingsWriter>();
}

void CClientApp::ApplyLanguageChoice() {
  ClientState& s = Client();
  if (!s.Language.Equals(u"__")) s.Languages.SelectLanguage(s.Language.Get());
  s.Language.Set(s.Languages.CurrentCode());
}

void CClientApp::RunMainWindowOrRegistration() {
  if (Client().Name.Equals(u"noname")) {
    RunFirstRegistration();
    return;
  }
  if (mainWindowRunner_) mainWindowRunner_();
}

void CClientApp::RunFirstRegistration() {
  const RegistrationOutcome outcome =
      registrationRunner_ ? registrationRunner_() : RegistrationOutcome{};
  auto adoptAccount = [&outcome] {
    ClientState& s = Client();
    s.Name.Set(outcome.name);
    s.Password.Set(outcome.password);
    s.Email.Set(outcome.email);
  };
  switch (outcome.kind) {
    case RegistrationOutcome::Kind::Cancelled:
      ShowMessage(u"nonextstep", kProductCaption, MessageIcon::Exclamation);
      return;
    case RegistrationOutcome::Kind::ExistingUser:
      adoptAccount();
      ShowMessage(u"userchangedrestart", kProductCaption, MessageIcon::Information);
      RestartClient();
      return;
    case RegistrationOutcome::Kind::NewUser: {
      // On the window thread, waiting for the server: the dialog has closed already.
      const int result = WaitKeepingWindowsAlive(
          [&] { return adduser(outcome.name, outcome.password, outcome.email, outcome.country); });
      if (result != 0) {
        ShowMessage(u"regfailed", kProductCaption, MessageIcon::Exclamation);
        return;
      }
      adoptAccount();
      ShowMessage(u"regsucrestart", kProductCaption, MessageIcon::Information);
      RestartClient();
      return;
    }
  }
}

void RunPlaceholderMainWindow() {
  QDialog window;
  window.setObjectName("mainwindow");
  window.setWindowTitle(ToQString(Lookup(u"guititle")));
  window.resize(480, 360);
  window.exec();
}

}  // namespace velmorant
