#include "app/ClientApp.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/DisplayCheck.h"
#include "app/ResponsiveWait.h"
#include "cache/CacheFile.h"
#include "device/DeviceIdentification.h"
#include "headless/ControlServer.h"
#include "headless/ExitCodes.h"
#include "lang/LanguageTable.h"
#include "log/EventLog.h"
#include "log/LogMirror.h"
#include "net/ServerProtocol.h"
#include "platform/AtomicFile.h"
#include "platform/CommandLine.h"
#include "platform/ExePath.h"
#include "platform/LocalSocket.h"
#include "platform/ProcessLaunch.h"
#include "platform/TextCodec.h"
#include "prefs/Preferences.h"
#include "settings/CacheMarks.h"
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
  controlServer_.reset();  // its thread ends before the locks go
  MirrorLogLinesTo(-1);
  if (currentApp == this) currentApp = nullptr;
}

CClientApp* CClientApp::Current() {
  return currentApp;
}

bool CClientApp::InitInstance() {
  ReadCommandLine();
  DerivePaths();
  // A second client ends here without a message, a log line or a file written; it
  // only asks the client of its session to come to the front.
  if (!TestDirectoryInstance() || !TestSessionInstance()) {
    AskRunningClientToShow();
    return false;
  }
  controlServer_ = std::make_unique<ControlServer>(
      LocalSocketPathFor(std::getenv("XDG_RUNTIME_DIR")), Utf16ToUtf8(Client().exepath.Get()),
      [instance = singleInstance_.get()] { return instance->HoldsSessionLock(); });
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
  ReportProcessorsServed();
  RunMainWindowOrRegistration();
  return false;
}

int CClientApp::ExitInstance() {
  // Pending writes are served first; then every value is written once more.
  settingsWriter_.reset();
  // An instance that ended before loading its settings must not overwrite the
  // settings of the client that is running.
  if (settingsLoaded_) SaveSettings();
  return exitCode_;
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
  if (Client().Hide && RunsWithoutDesktop()) {
    // A box nobody can see would wait for ever: the text goes where the log goes.
    std::fprintf(stderr, "Velmorant GUI: %s\n", Utf16ToUtf8(Lookup(textKey)).c_str());
    return;
  }
  QMessageBox::Icon boxIcon = QMessageBox::Information;
  if (icon == MessageIcon::Exclamation) boxIcon = QMessageBox::Warning;
  if (icon == MessageIcon::Error) boxIcon = QMessageBox::Critical;
  QMessageBox box(boxIcon, ToQString(caption), ToQString(Lookup(textKey)), QMessageBox::Ok);
  box.setObjectName(ToQString(std::u16string(textKey)));
  // Qt's own translations are not shipped: the button speaks the client's language.
  box.button(QMessageBox::Ok)->setText(ToQString(Lookup(u"ok")));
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
  // Without a desktop nobody sees the log page: the lines go where a service's go.
  if (RunsWithoutDesktop()) MirrorLogLinesTo(STDERR_FILENO);
}

void CClientApp::InstallClientControl(ClientControl* control) {
  if (controlServer_) controlServer_->Install(control);
}

void CClientApp::AskRunningClientToShow() {
  const std::string socket = LocalSocketPathFor(std::getenv("XDG_RUNTIME_DIR"));
  if (!socket.empty())
    (void)LocalRequest(socket, control_words::kShow, std::chrono::milliseconds(2000));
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
  // Most desktops have more processors than the client has slots; it serves the first
  // eight it may run on (each slot's default mask names one of them) and says so in the
  // log once it is up, rather than refusing to start.
  return true;
}

void CClientApp::ReportProcessorsServed() {
  const int count = Client().DeviceInfo.ProcessorCount;
  if (count <= kMaxProcessors) return;
  QStringList served;
  for (int n = 0; n < kMaxProcessors; ++n) {
    const std::uint32_t mask = Client().ProcessorSettings[n].Affinity.load();
    for (int cpu = 0; cpu < 32; ++cpu)
      if (mask & (std::uint32_t{1} << cpu)) served << QStringLiteral("CPU%1").arg(cpu);
  }
  served.removeDuplicates();
  const QString text = ToQString(Lookup(u"morecpus")).arg(count).arg(served.join(u' '));
  WriteLog(LOG_INFO, CH_GLOBAL, text.toStdU16String());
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
  // The computing preferences live in a section of their own in the same file; from
  // now on every settings save writes it back.
  Preferences().Load(Utf16ToUtf8(Client().exepath.Get()));
  Preferences().WriteWithSettings();
  settingsLoaded_ = true;
  settingsWriter_ = std::make_unique<SettingsWriter>();
}

void CClientApp::ApplyLanguageChoice() {
  ClientState& s = Client();
  if (!s.Language.Equals(u"__")) s.Languages.SelectLanguage(s.Language.Get());
  s.Language.Set(s.Languages.CurrentCode());
}

void CClientApp::RunMainWindowOrRegistration() {
  if (Client().Name.Equals(u"noname") && Client().Hide && RunsWithoutDesktop()) {
    // Hidden and without a desktop, nobody could ever answer the dialog.
    std::fprintf(stderr,
                 "Velmorant GUI: no user is registered in %s; register one first:\n"
                 "  \"Velmorant GUI\" --register --name NAME --email ADDRESS\n",
                 Utf16ToUtf8(Client().exepath.Get()).c_str());
    exitCode_ = kExitFailed;
    return;
  }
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
    // A new client on a large machine: the default marks would leave processors idle.
    if (FitCacheMarksToProcessors(EnabledProcessorSlots())) {
      const QString text =
          ToQString(Lookup(u"cachemarksraised")).arg(s.Cache_Low.load()).arg(s.Cache_High.load());
      WriteLog(LOG_INFO, CH_GLOBAL, text.toStdU16String());
    }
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
      const int result = outcome.registered ? 0 : WaitKeepingWindowsAlive([&] {
        return adduser(outcome.name, outcome.password, outcome.email, outcome.country);
      });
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
