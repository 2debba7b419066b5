#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/SingleInstance.h"

class QApplication;

namespace velmorant {
class ClientControl;
class ControlServer;
}  // namespace velmorant

namespace velmorant {

class SettingsWriter;

// What the change-user dialog hands back at the first start.
struct RegistrationOutcome {
  enum class Kind { Cancelled, ExistingUser, NewUser };
  Kind kind = Kind::Cancelled;
  std::u16string name;
  std::u16string password;
  std::u16string email;
  std::u16string country;   // new users only
  bool registered = false;  // the dialog has registered the new user already
};

// Message-box icons of the start-up messages.
enum class MessageIcon { Information, Exclamation, Error };

// The application object: start-up, the first-run registration, shutdown and restart.
// Everything runs on the process's main thread, which becomes the window thread.
class CClientApp {
 public:
  // Runs the main window modally; returns when it has closed.
  using MainWindowRunner = std::function<void()>;
  // Runs the change-user dialog modally without a parent and returns its outcome.
  using RegistrationRunner = std::function<RegistrationOutcome()>;

  // argc and argv must outlive the object (the GUI toolkit keeps them).
  CClientApp(int& argc, char** argv);
  ~CClientApp();
  CClientApp(const CClientApp&) = delete;
  CClientApp& operator=(const CClientApp&) = delete;

  // The application object of this process, or null before one is made.
  static CClientApp* Current();

  void SetMainWindowRunner(MainWindowRunner runner) { mainWindowRunner_ = std::move(runner); }
  void SetRegistrationRunner(RegistrationRunner runner) { registrationRunner_ = std::move(runner); }
  // The program started by RestartClient; by default the running executable.
  void SetSuccessorExecutable(std::string path) { successorExecutable_ = std::move(path); }

  // The whole start-up, through the main window or the first-run registration.
  // Always false: the application has no message loop of its own after it.
  bool InitInstance();
  // Writes the settings if this instance loaded them; returns the exit code.
  int ExitInstance();
  // Writes the settings and starts a successor with "/nomutex" in exepath. Whether it
  // starts is not checked; this instance ends as usual.
  void RestartClient();

  // The main window's close handler, before its default close processing: settings
  // and cache written, the exit trace line, a short pause for the log to settle.
  static void CloseMainWindowSequence();

  // A modal message box, without a parent, showing the language text of `textKey`
  // under `caption` with an OK button; returns when the user has closed it.
  static void ShowMessage(std::u16string_view textKey, const std::u16string& caption,
                          MessageIcon icon);

  // The start-up steps in their order; a step that gives false ends start-up there.
  void ReadCommandLine();
  void DerivePaths();
  bool TestDirectoryInstance();
  bool TestSessionInstance();
  void InitialisePlatform();
  void LoadLanguages();
  bool CheckOperatingSystem();
  bool CheckProcessorCount();
  void CreateSynchronisationObjects();
  void MeasureProcessorClock();
  void InitialiseLog();
  bool LoadWorkUnitCache();
  void LoadClientSettings();
  void ApplyLanguageChoice();
  // On a machine with more processors than slots, one log line naming those served.
  void ReportProcessorsServed();
  void RunMainWindowOrRegistration();
  // The first start without a registered user.
  void RunFirstRegistration();

  bool SettingsLoaded() const { return settingsLoaded_; }

  // The commands of later starts in this session (show, quit, pause, resume) go to
  // `control` while it is installed; null uninstalls and waits for a call under way.
  void InstallClientControl(ClientControl* control);
  // A start refused by the single-instance rule asks the client running in this
  // session to show its window; nothing is reported either way.
  void AskRunningClientToShow();

 private:
  int& argc_;
  char** argv_;
  MainWindowRunner mainWindowRunner_;
  RegistrationRunner registrationRunner_;
  std::string successorExecutable_;
  std::unique_ptr<SingleInstance> singleInstance_;  // the locks live as long as the app
  std::unique_ptr<QApplication> application_;       // only when start-up made it
  std::unique_ptr<ControlServer> controlServer_;    // after the single-instance rule
  // Writes config.ini off the window thread from the load of the settings to the exit.
  std::unique_ptr<SettingsWriter> settingsWriter_;
  bool settingsLoaded_ = false;
  int exitCode_ = 0;
};

// The runner used when none is installed: an empty window titled with "guititle",
// run modally until it is closed.
void RunPlaceholderMainWindow();

}  // namespace velmorant
