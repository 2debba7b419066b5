/*
 * Ties the client's main window, its tray icon and the orderly exit together on the window thread.
 * The constructor builds the controls, tray menu, timers and pause handling and then attaches the
 * window to the bridge; the first show runs OnInitDialog, which has the sheet create its pages,
 * shows the icon and starts the server threads. From then on timer 1 compares the slots' states
 * with trayBusy_ and drives the icon, while page refreshes and pause changes rebuild the tooltip.
 * An ordinary exit goes through CloseClient, where FinishWork stops the work and saves before
 * ended_ is set and the loop in RunModal quits.
 */
#include "ui/CMainDlg.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "log/EventLog.h"
#include "prefs/Preferences.h"
#include "settings/SettingsStore.h"
#include "slave/ProcessorController.h"
#include "slave/ProcessorPageView.h"
#include "state/ClientState.h"
#include "ui/CPage_CPU.h"
#include "ui/CPage_Log.h"
#include "ui/CPage_User.h"
#include "ui/CPreferencesDlg.h"
#include "ui/CSheet.h"
#include "ui/ComputingPause.h"
#include "ui/GuiCallGate.h"
#include "ui/LogViewThread.h"
#include "ui/MainWindowBridge.h"
#include "ui/MessageBoxes.h"
#include "ui/QtText.h"
#include "ui/TrayTooltip.h"
#include "ui/UserPageBase.h"
#include "ui/WindowTimers.h"

// Resources of a static library are registered by hand, outside any namespace.
static void InitIconResources() {
  Q_INIT_RESOURCE(icons);
}

namespace velmorant {

namespace {

constexpr char kVersionText[] = "V1.4.0.2";
constexpr char kBanner[] = "============================================";
constexpr int kTrayRecordSize = 952;
constexpr int kTrayFlagsIconTip = 7;     // message + icon + tooltip
constexpr int kTrayFlagsBalloon = 0x17;  // the same plus the balloon
constexpr int kTrayCallbackMessage = 0x400 + 202;
// Ten steps of 500 ms make a blink of 5 s, which is over before timer 1 comes round again after 10
// s.
constexpr int kBlinkSteps = 10;  // five times idle then busy
constexpr int kBlinkStepMs = 500;
constexpr std::size_t kBalloonMax = 255;
constexpr std::size_t kIconHistory = 32;

// Renders the SVG anew for each size, so a small tray icon is not a scaled-down large one. Each
// pixmap is cleared first because a new QPixmap has undefined content, and the painter ends before
// the pixmap goes into the icon.
QIcon LoadIcon(const QString& resource) {
  QSvgRenderer renderer(resource);
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QSystemTrayIcon::MessageIcon BalloonIcon(int iconKind) {
  switch (iconKind) {
    case NIIF_INFO:
      return QSystemTrayIcon::Information;
    case NIIF_WARNING:
      return QSystemTrayIcon::Warning;
    case NIIF_ERROR:
      return QSystemTrayIcon::Critical;
    default:
      return QSystemTrayIcon::NoIcon;
  }
}

std::u16string Lookup(std::u16string_view key) {
  return Client().Languages.Lookup(key);
}

}  // namespace

CMainDlg::CMainDlg(MainWindowOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      options_(options),
      gate_(std::make_shared<GuiCallGate>(QCoreApplication::instance())) {
  InitIconResources();
  setObjectName(QStringLiteral("mainwindow"));
  busyIcon_ = LoadIcon(QStringLiteral(":/velmorant/icons/busy.svg"));
  idleIcon_ = LoadIcon(QStringLiteral(":/velmorant/icons/idle.svg"));
  pausedIcon_ = LoadIcon(QStringLiteral(":/velmorant/icons/paused.svg"));
  // Creates sheet_, which BuildPauseControls below needs for the ComputingPause and the user
  // page's buttons; trayMenu_ has to exist by then too.
  BuildControls();

  trayIcon_ = new QSystemTrayIcon(this);
  trayMenu_ = new QMenu(this);
  restoreAction_ = trayMenu_->addAction(QStringLiteral("Restore"));
  restoreAction_->setObjectName(QStringLiteral("32773"));
  trayMenu_->addSeparator();
  exitAction_ = trayMenu_->addAction(QStringLiteral("Exit"));
  exitAction_->setObjectName(QStringLiteral("32772"));
  // The computing pause's items follow the menu's original three.
  trayMenu_->addSeparator();
  BuildPauseControls();
  trayMenu_->setDefaultAction(restoreAction_);
  trayIcon_->setContextMenu(trayMenu_);
  connect(trayMenu_, &QMenu::aboutToShow, this, [this] { RelabelTrayMenu(); });
  connect(restoreAction_, &QAction::triggered, this, [this] { OnRestore(); });
  connect(exitAction_, &QAction::triggered, this, [this] { OnExit(); });
  connect(trayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(reason); });

  timers_ = new WindowTimers(this, [this](int id) { OnTimer(id); });
  blinkTimer_ = new QTimer(this);
  blinkTimer_->setSingleShot(true);
  blinkTimer_->setTimerType(Qt::PreciseTimer);
  connect(blinkTimer_, &QTimer::timeout, this, [this] { BlinkStep(); });

  std::array<bool, kProcessorSlots> pages{};
  for (int i = 0; i < kProcessorSlots; ++i) {
    CPage_CPU* page = sheet_->ProcessorPage(i);
    pages[i] = page != nullptr;
    // Qt's tray has no mouse-move report: the tooltip follows every progress refresh.
    if (page != nullptr) {
      connect(page, &CPage_CPU::Refreshed, this, [this] { RefreshLiveTooltip(); });
    }
  }
  logView_ = std::make_unique<LogViewThread>(sheet_->LogPage());
  // Comes last: once attached, worker calls can reach the window, and by now the sheet, timers,
  // tray and log view they may touch exist.
  MainWindowBridge::Instance().Attach(this, gate_, pages);
}

// Cuts off outside callers first, then stops what could still call into the window, and deletes
// the sheet last. The deletes are explicit because Qt's parent-child cleanup would run only after
// this body and the destruction of the members.
CMainDlg::~CMainDlg() {
  ended_ = true;
  // No worker reaches the window from here on; those waiting on it are released.
  MainWindowBridge::Instance().Detach(this);
  gate_->Close();
  timers_->Shutdown();
  blinkTimer_->stop();
  logView_.reset();
  uploadThread_.reset();
  downloadThread_.reset();
  trayIcon_->hide();
  // The limiter continues every slave it stopped, and the monitor ends, before the
  // controllers go.
  delete pause_;
  pause_ = nullptr;
  // The pages go before the rest of the window: their controllers end the slots'
  // monitor threads.
  delete sheet_;
  sheet_ = nullptr;
}

void CMainDlg::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  sheet_ = new CSheet(*this, this);
  layout->addWidget(sheet_, 1);
  auto* bottom = new QHBoxLayout();
  version_ = new QLabel(QString::fromLatin1(kVersionText), this);
  version_->setObjectName(QStringLiteral("2008"));
  bottomLeft_ = new QLabel(this);
  bottomLeft_->setObjectName(QStringLiteral("label_bottomleft"));
  bottomRight_ = new QLabel(this);
  bottomRight_->setObjectName(QStringLiteral("2007"));
  bottomRight_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bottom->addWidget(version_);
  bottom->addWidget(bottomLeft_, 1);
  bottom->addWidget(bottomRight_);
  layout->addLayout(bottom);
}

void CMainDlg::ApplyMainTexts() {
  setWindowTitle(ToQString(Lookup(u"guititle")));
  bottomLeft_->setText(ToQString(Lookup(u"bottomleft")));
  bottomRight_->setText(ToQString(Lookup(u"bottomright")));
  version_->setText(QString::fromLatin1(kVersionText));
}

void CMainDlg::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event each time the window comes back from the tray; only the first one
  // initialises.
  if (!initialised_) OnInitDialog();
}

void CMainDlg::OnInitDialog() {
  if (initialised_) return;
  initialised_ = true;
  ClientState& client = Client();
  ApplyMainTexts();
  setWindowIcon(busyIcon_);
  sheet_->CreateAllPages();
  pause_->Start();

  tray_.size = kTrayRecordSize;
  tray_.id = IDI_BUSY;
  tray_.flags = kTrayFlagsIconTip;
  tray_.callbackMessage = kTrayCallbackMessage;
  tray_.icon = IDI_IDLE;

  WriteLog(LOG_TRACE, CH_GLOBAL,
           std::string(kBanner) + "Velmorant GUI " + kVersionText + " LOG" + kBanner);
  WriteLog(LOG_TRACE, CH_GLOBAL, u"exepath=" + client.exepath.Get());
  WriteLog(LOG_INFO, CH_GLOBAL, Lookup(u"welcome"));

  UpdateTooltip(StartTooltip([this](int slot) { return PercentOf(slot); }));
  SetTrayIcon(IDI_IDLE);
  trayIcon_->show();
  tray_.added = true;

  logView_->Start();
  StartServerThreads();

  // Asks for a download at once when fewer takeable units than Cache_Low are left: with Cache_Low
  // 5 and 3 takeable, 5 - 3 = 2 sets the event; with 5 takeable the difference is 0 and nothing
  // happens.
  if (client.Cache_Low.load() - CountTakeableWU() > 0 && client.CanDownload.load()) {
    client.EV_download.Set();
  }
  // Hiding is left to timer 0, because this code still runs inside the show event.
  if (client.Hide.load()) timers_->Set(0, 0);
  // The first look at the slots comes after 2 s; OnTimer then arms the timer anew with 10 s.
  timers_->Set(1, 2000);
  RefreshUserPage();
  SaveSettingsSoon();
}

// With Process the window holds no thread object, so neither FinishWork nor the destructor stops
// those threads; with Window it owns both and ends them there.
void CMainDlg::StartServerThreads() {
  switch (options_.serverThreads) {
    case MainWindowOptions::ServerThreads::Process:
      StartUploadThread(options_.serverTiming);
      StartDownloadThread(options_.serverTiming);
      break;
    case MainWindowOptions::ServerThreads::Window:
      uploadThread_ =
          std::make_unique<ServerThread>(ServerThread::Kind::Upload, options_.serverTiming);
      downloadThread_ =
          std::make_unique<ServerThread>(ServerThread::Kind::Download, options_.serverTiming);
      break;
    case MainWindowOptions::ServerThreads::None:
      break;
  }
}

void CMainDlg::OnTimer(int timerId) {
  switch (timerId) {
    case 0:
      timers_->Kill(0);
      // Without a notification area a hidden window could never be reached again.
      if (TrayAvailable()) {
        hide();
      } else {
        showMinimized();
      }
      break;
    case 1: {
      timers_->Kill(1);
      ClientState& client = Client();
      bool busy = false;
      // Keeps the index inside the arrays of 8 slots: 12 processors give a count of 8, 4 give 4.
      const int count = std::min(client.DeviceInfo.ProcessorCount, kProcessorSlots);
      for (int i = 0; i < count; ++i) {
        if (client.ProcessorSettings[i].Init.load() &&
            client.ProcessorRuntime[i].State.load() == Processing) {
          busy = true;
        }
      }
      // Only a change acts. Without this test an idle client would start blinking again every 10
      // s.
      if (busy != trayBusy_) {
        if (busy) {
          // A blink still under way would otherwise replace the busy icon at its next step.
          blinkTimer_->stop();
          SetTrayIcon(IDI_BUSY);
        } else {
          // Five blinks, then idle; driven by a timer so the window stays responsive.
          blinkStep_ = 0;
          BlinkStep();
        }
      }
      trayBusy_ = busy;
      RefreshLiveTooltip();
      timers_->Set(1, 10000);
      break;
    }
    default:
      break;
  }
}

// Shows one step and arms the single-shot timer for the next. Even steps 0 to 8 show idle and odd
// steps 1 to 9 busy; the call with blinkStep_ at 10 sets idle for good and arms nothing, which
// ends the chain.
void CMainDlg::BlinkStep() {
  if (blinkStep_ < kBlinkSteps) {
    SetTrayIcon(blinkStep_ % 2 == 0 ? IDI_IDLE : IDI_BUSY);
    ++blinkStep_;
    blinkTimer_->start(kBlinkStepMs);
  } else {
    SetTrayIcon(IDI_IDLE);
  }
}

// The single-shot timer is pending only between two steps, so it doubles as the flag for a blink
// under way.
bool CMainDlg::Blinking() const {
  return blinkTimer_->isActive();
}

// tray_.icon keeps the requested icon even when the paused picture is shown in place of idle, so
// OnPauseChanged can pass it back in and get the right picture after a resume. Busy takes
// precedence over paused.
void CMainDlg::SetTrayIcon(int icon) {
  tray_.icon = icon;
  tray_.flags = kTrayFlagsIconTip;
  trayShowsPause_ = icon != IDI_BUSY && pause_ != nullptr && pause_->Paused();
  trayIcon_->setIcon(icon == IDI_BUSY ? busyIcon_ : trayShowsPause_ ? pausedIcon_ : idleIcon_);
  iconHistory_.push_back(icon);
  if (iconHistory_.size() > kIconHistory) iconHistory_.pop_front();
}

void CMainDlg::UpdateTooltip(const std::u16string& tip) {
  // A pause and its reason come first, so that the cut never takes them.
  tray_.tip =
      CutTooltip(pause_ != nullptr && pause_->Paused() ? pause_->ReasonText() + u" -" + tip : tip);
  tray_.flags = kTrayFlagsIconTip;
  trayIcon_->setToolTip(ToQString(tray_.tip));
}

std::u16string CMainDlg::PercentOf(int slot) const {
  CPage_CPU* page = sheet_->ProcessorPage(slot);
  return page == nullptr ? std::u16string() : page->Text(IDC_PERCENT);
}

void CMainDlg::RefreshLiveTooltip() {
  // The pages are connected in the constructor, so a refresh can come before the tray is set up;
  // after the end the tooltip is left alone.
  if (!initialised_ || ended_) return;
  UpdateTooltip(LiveTooltip([this](int slot) { return PercentOf(slot); }));
}

// Runs each time the menu is about to open, so the labels follow the current language; the English
// Restore and Exit given at construction last only until then.
void CMainDlg::RelabelTrayMenu() {
  restoreAction_->setText(ToQString(Lookup(u"restore")));
  exitAction_->setText(ToQString(Lookup(u"exit")));
  RelabelPauseControls();
  trayMenu_->setDefaultAction(restoreAction_);
}

void CMainDlg::BuildPauseControls() {
  pause_ = new ComputingPause(*sheet_, Preferences(), this);
  pauseAction_ = trayMenu_->addAction(QStringLiteral("Pause"));
  pauseAction_->setObjectName(QStringLiteral("pause"));
  pauseHourAction_ = trayMenu_->addAction(QStringLiteral("Pause for 1 hour"));
  pauseHourAction_->setObjectName(QStringLiteral("pausehour"));
  resumeAction_ = trayMenu_->addAction(QStringLiteral("Resume"));
  resumeAction_->setObjectName(QStringLiteral("resume"));
  preferencesAction_ = trayMenu_->addAction(QStringLiteral("Preferences"));
  preferencesAction_->setObjectName(QStringLiteral("preferences"));
  connect(pauseAction_, &QAction::triggered, this, [this] { pause_->PauseNow(); });
  connect(pauseHourAction_, &QAction::triggered, this, [this] { pause_->PauseForHour(); });
  connect(resumeAction_, &QAction::triggered, this, [this] { pause_->Resume(); });
  connect(preferencesAction_, &QAction::triggered, this, [this] { OpenPreferences(); });
  connect(pause_, &ComputingPause::ReasonChanged, this, [this] { OnPauseChanged(); });

  // If the user page is of another type, pageToggle_ is not set here, and the null test in
  // RelabelPauseControls leaves out the page's buttons.
  if (auto* page = dynamic_cast<CPage_User*>(sheet_->UserPage())) {
    pageToggle_ = page->AddPauseButtons([this] { RelabelPauseControls(); });
    auto* hour = page->findChild<QPushButton*>(QStringLiteral("pausehour"));
    auto* prefs = page->findChild<QPushButton*>(QStringLiteral("preferences"));
    connect(pageToggle_, &QPushButton::clicked, this, [this] {
      if (pause_->UserPaused()) {
        pause_->Resume();
      } else {
        pause_->PauseNow();
      }
    });
    connect(hour, &QPushButton::clicked, this, [this] { pause_->PauseForHour(); });
    connect(prefs, &QPushButton::clicked, this, [this] { OpenPreferences(); });
  }
  RelabelPauseControls();
}

void CMainDlg::RelabelPauseControls() {
  if (pause_ == nullptr) return;
  // The items follow UserPaused, while icon and tooltip follow Paused, so a pause for which
  // UserPaused is false leaves Pause enabled and Resume disabled.
  const bool userPaused = pause_->UserPaused();
  pauseAction_->setText(ToQString(Lookup(u"pause")));
  pauseHourAction_->setText(ToQString(Lookup(u"pausehour")));
  resumeAction_->setText(ToQString(Lookup(u"resume")));
  preferencesAction_->setText(ToQString(Lookup(u"preferences")));
  pauseAction_->setEnabled(!userPaused);
  pauseHourAction_->setEnabled(!userPaused);
  resumeAction_->setEnabled(userPaused);
  if (pageToggle_ != nullptr) {
    pageToggle_->setText(ToQString(Lookup(userPaused ? u"resume" : u"pause")));
    QWidget* page = pageToggle_->parentWidget();
    if (auto* hour = page->findChild<QPushButton*>(QStringLiteral("pausehour"))) {
      hour->setText(ToQString(Lookup(u"pausehour")));
      hour->setEnabled(!userPaused);
    }
    if (auto* prefs = page->findChild<QPushButton*>(QStringLiteral("preferences")))
      prefs->setText(ToQString(Lookup(u"preferences")));
  }
}

void CMainDlg::OnPauseChanged() {
  RelabelPauseControls();
  if (!initialised_ || ended_) return;
  // Passes the same icon again only to have SetTrayIcon reconsider the picture: idle becomes
  // paused or the reverse, busy stays.
  SetTrayIcon(tray_.icon);
  RefreshLiveTooltip();
}

// Returns while the dialog is still open. The dialog deletes itself on close, so a caller must not
// keep the pointer; the accepted handler may still read Values, as Qt defers that deletion to the
// event loop.
CPreferencesDlg* CMainDlg::OpenPreferences() {
  auto* dialog = new CPreferencesDlg(Preferences().Get(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this,
          [this, dialog] { pause_->ApplyPreferences(dialog->Values()); });
  dialog->open();
  return dialog;
}

void CMainDlg::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  RelabelTrayMenu();
  // Qt reports clicks but no mouse moves over the icon: every activation rebuilds it.
  RefreshLiveTooltip();
  if (reason == QSystemTrayIcon::DoubleClick) OnRestore();
  // The context menu (right button) is shown by the tray itself.
}

void CMainDlg::OnRestore() {
  showNormal();
  raise();
  activateWindow();
}

void CMainDlg::OnExit() {
  // The icon goes first, so the tray no longer offers the menu while FinishWork stops the slots;
  // with tray_.added false, ShowBalloon shows nothing more either.
  RemoveTrayIcon();
  CloseClient();
}

void CMainDlg::RemoveTrayIcon() {
  trayIcon_->hide();
  tray_.added = false;
}

// Stops the work and then saves, once however often it is called. Settings and cache are written
// after the calls that stop the slots and the window's own server threads, so that they take in
// what these stored last.
void CMainDlg::FinishWork() {
  if (workFinished_) return;
  workFinished_ = true;
  // The server threads finish the exchange under way while the slots stop.
  if (uploadThread_) uploadThread_->RequestStop();
  if (downloadThread_) downloadThread_->RequestStop();
  std::vector<ProcessorController*> slots;
  for (int i = 0; i < kProcessorSlots; ++i)
    if (CPage_CPU* page = sheet_->ProcessorPage(i)) {
      page->EndWork();
      slots.push_back(&page->Controller());
    }
  StopSlotsForExit(slots, std::chrono::milliseconds(1000));
  uploadThread_.reset();
  downloadThread_.reset();
  SaveSettings();
  SaveCache();
}

void CMainDlg::CloseClient() {
  if (ended_) return;
  FinishWork();
  WriteLog(LOG_TRACE, CH_GLOBAL, std::string(kBanner) + "Velmorant GUI Exit" + kBanner);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Set only after the work is finished and saved. From here closeEvent accepts, and tooltip
  // refreshes and account reports return early.
  ended_ = true;
  timers_->Shutdown();
  blinkTimer_->stop();
  hide();
  if (loop_ != nullptr) loop_->quit();
}

void CMainDlg::closeEvent(QCloseEvent* event) {
  // Only CloseClient and the destructor set ended_; until then closing the window just hides or
  // minimises it.
  if (ended_) {
    event->accept();
    return;
  }
  // The close box keeps the client running in the tray; without a tray the window
  // must stay reachable, so it goes to the task bar instead.
  event->ignore();
  if (TrayAvailable()) {
    hide();
    // Said once per run: a user who closes the window should not think the client ended.
    if (!closeHintShown_) {
      closeHintShown_ = true;
      ShowBalloon(Lookup(u"closetotray"), NIIF_INFO);
    }
  } else {
    showMinimized();
  }
}

bool CMainDlg::TrayAvailable() const {
  if (options_.trayAvailable.has_value()) return *options_.trayAvailable;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void CMainDlg::RunModal() {
  // Hiding the window must not end the client.
  qApp->setQuitOnLastWindowClosed(false);
  show();
  // show runs OnInitDialog directly through showEvent. If the client ended meanwhile, CloseClient
  // had no loop to quit, and one started now would not be left.
  if (ended_) return;
  QEventLoop loop;
  loop_ = &loop;
  loop.exec();
  loop_ = nullptr;
}

bool CMainDlg::ShowBalloon(const std::u16string& text, int iconKind) {
  if (!Client().Ballon.load()) return false;
  // The record is filled before the tray is checked, so with Ballon on tray_ holds the last
  // balloon asked for even when false is returned below.
  tray_.flags = kTrayFlagsBalloon;
  tray_.infoFlags = iconKind;
  tray_.timeout = 10;  // the desktop applies its own minimum
  tray_.infoTitle = u"Velmorant";
  tray_.info = text.substr(0, kBalloonMax);
  if (!tray_.added || !TrayAvailable() || !QSystemTrayIcon::supportsMessages()) return false;
  trayIcon_->showMessage(ToQString(tray_.infoTitle), ToQString(tray_.info), BalloonIcon(iconKind),
                         10000);
  return true;
}

void CMainDlg::QuitTooOldVersion() {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Velmorant"),
                  ToQString(Lookup(u"toooldverdisplay")), QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("toooldver"));
  TranslateButtons(box);
  box.exec();
  RemoveTrayIcon();
  // Ends at once: no settings or cache are written, no thread is stopped.
  _exit(999);
}

void CMainDlg::RefreshUserPage() {
  sheet_->UserPage()->OnRefreshUser();
}

void CMainDlg::OnWrongAccount() {
  // Both server threads report each refusal; the user hears of it once.
  if (wrongAccountSaid_ || ended_) return;
  // Set before the box opens, because a report arriving while the box is up must already find it
  // set.
  wrongAccountSaid_ = true;
  const QString text = ToQString(Lookup(u"wrongaccount")).arg(ToQString(Client().Name.Get()));
  ShowMessageBox(this, QMessageBox::Warning, QStringLiteral("Velmorant"), u"wrongaccount", text);
  // The client may have been closed while the box was up; the change-user dialog must not open
  // then.
  if (!ended_) sheet_->UserPage()->OnChangeUser();
}

void CMainDlg::ArmProcessorTimer(int slot, int timerId, int milliseconds) {
  if (CPage_CPU* page = sheet_->ProcessorPage(slot)) page->SetTimer(timerId, milliseconds);
}

bool CMainDlg::TimerActive(int timerId) const {
  return timers_->IsActive(timerId);
}
int CMainDlg::TimerInterval(int timerId) const {
  return timers_->Interval(timerId);
}

}  // namespace velmorant
