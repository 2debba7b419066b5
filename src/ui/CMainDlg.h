#pragma once

#include <QIcon>
#include <QSystemTrayIcon>
#include <QWidget>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "net/ServerThread.h"

class QEventLoop;
class QLabel;
class QMenu;
class QPushButton;
class QAction;
class QTimer;

namespace velmorant {

class CPreferencesDlg;
class CSheet;
class ComputingPause;
class GuiCallGate;
class LogViewThread;
class WindowTimers;

constexpr int IDI_BUSY = 128;  // also the window's icon
constexpr int IDI_IDLE = 129;

// The notification-area icon's record: what the client last gave the tray.
struct TrayIconRecord {
  int size = 0;
  int id = 0;
  int flags = 0;
  int callbackMessage = 0;
  int icon = 0;  // IDI_BUSY or IDI_IDLE
  std::u16string tip;
  std::u16string info;
  std::u16string infoTitle;
  int infoFlags = 0;
  int timeout = 0;
  bool added = false;
};

struct MainWindowOptions {
  // Where the upload and download threads run: for the life of the process; owned by
  // the window, stopped and joined before the client ends or hands over to a successor
  // (the client's choice); or not at all.
  enum class ServerThreads { Process, Window, None };
  ServerThreads serverThreads = ServerThreads::Window;
  ServerThreadTiming serverTiming{};
  // Whether a notification area exists; unset asks the desktop.
  std::optional<bool> trayAvailable;
};

// The client's only window: the sheet with its pages, the bottom texts, the tray icon
// with its tooltip, menu and balloons, and the start of the background threads. Its
// close box only hides it (or minimises it where no tray exists); Exit in the tray
// menu, or CloseClient(), ends it.
class CMainDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CMainDlg(MainWindowOptions options = {}, QWidget* parent = nullptr);
  ~CMainDlg() override;

  // Shows the window and runs until the close handler has ended it.
  void RunModal();

  CSheet& Sheet() const { return *sheet_; }
  void ApplyMainTexts();

  // Handlers, on the window thread.
  void OnInitDialog();
  void OnTimer(int timerId);
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  void OnRestore();
  void OnExit();
  // Ends the client's work before it ends or hands over to a successor: every computing
  // slot stops with its position stored (all together, for about a second at most),
  // the download and upload threads are stopped and joined, then the settings (Enable
  // as it was) and the cache are written. Nothing writes the cache afterwards. Later
  // calls do nothing.
  void FinishWork();
  // The orderly end (WM_CLOSE): FinishWork, then the window closes.
  void CloseClient();
  // True once the close handler has run.
  bool Closed() const { return ended_; }
  // Takes the icon out of the notification area (Exit, a change of user).
  void RemoveTrayIcon();

  // What worker threads ask of the window, carried out here on the window thread.
  bool ShowBalloon(const std::u16string& text, int iconKind);
  [[noreturn]] void QuitTooOldVersion();
  void RefreshUserPage();
  void ArmProcessorTimer(int slot, int timerId, int milliseconds);
  // The server refused the account: the first time in a run, a message says so and
  // the change-user dialog opens (the user page's change of user).
  void OnWrongAccount();

  // State for the window thread and tests.
  const TrayIconRecord& TrayRecord() const { return tray_; }
  bool TrayBusy() const { return trayBusy_; }
  bool Blinking() const;
  // The icons given to the tray, newest last (the last 32).
  const std::deque<int>& TrayIconHistory() const { return iconHistory_; }
  bool TrayAvailable() const;
  QSystemTrayIcon& SystemTrayIcon() const { return *trayIcon_; }
  QMenu& TrayMenu() const { return *trayMenu_; }
  ComputingPause& Pause() const { return *pause_; }
  // Opens the preferences dialog (not modal); OK applies what it holds.
  CPreferencesDlg* OpenPreferences();
  // Whether the tray shows the paused icon.
  bool TrayShowsPause() const { return trayShowsPause_; }
  bool TimerActive(int timerId) const;
  int TimerInterval(int timerId) const;
  bool Running() const { return initialised_ && !ended_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void RelabelTrayMenu();
  void SetTrayIcon(int icon);
  void UpdateTooltip(const std::u16string& tip);
  void RefreshLiveTooltip();
  std::u16string PercentOf(int slot) const;
  void BlinkStep();
  void StartServerThreads();
  void BuildPauseControls();
  void RelabelPauseControls();
  void OnPauseChanged();

  MainWindowOptions options_;
  std::shared_ptr<GuiCallGate> gate_;
  CSheet* sheet_ = nullptr;
  QLabel* bottomLeft_ = nullptr;
  QLabel* bottomRight_ = nullptr;
  QLabel* version_ = nullptr;
  QIcon busyIcon_;
  QIcon idleIcon_;
  QSystemTrayIcon* trayIcon_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QAction* restoreAction_ = nullptr;
  QAction* exitAction_ = nullptr;
  QIcon pausedIcon_;
  ComputingPause* pause_ = nullptr;
  QAction* pauseAction_ = nullptr;
  QAction* pauseHourAction_ = nullptr;
  QAction* resumeAction_ = nullptr;
  QAction* preferencesAction_ = nullptr;
  QPushButton* pageToggle_ = nullptr;
  bool trayShowsPause_ = false;
  TrayIconRecord tray_;
  bool trayBusy_ = false;
  std::deque<int> iconHistory_;
  QTimer* blinkTimer_ = nullptr;
  int blinkStep_ = 0;
  WindowTimers* timers_ = nullptr;
  std::unique_ptr<LogViewThread> logView_;
  std::unique_ptr<ServerThread> uploadThread_;
  std::unique_ptr<ServerThread> downloadThread_;
  QEventLoop* loop_ = nullptr;
  bool initialised_ = false;
  bool workFinished_ = false;
  bool ended_ = false;
  bool closeHintShown_ = false;  // the balloon that the client runs on in the tray
  bool wrongAccountSaid_ = false;
};

}  // namespace velmorant
