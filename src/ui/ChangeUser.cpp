#include "ui/ChangeUser.h"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <vector>

#include "cache/CacheFile.h"
#include "log/EventLog.h"
#include "net/ServerProtocol.h"
#include "platform/ExePath.h"
#include "platform/ProcessLaunch.h"
#include "platform/TextCodec.h"
#include "settings/SettingsStore.h"
#include "slave/ProcessorController.h"
#include "state/ClientState.h"
#include "ui/CMainDlg.h"
#include "ui/CPage_CPU.h"
#include "ui/CSheet.h"
#include "ui/Cdlgchangeuser.h"
#include "ui/MessageBoxes.h"
#include "ui/QtText.h"

namespace velmorant {

namespace {

// The caption of the change-of-user messages, not a language key.
constexpr char16_t kCaption[] = u"Velmorant";

std::u16string Lookup(std::u16string_view key) {
  return Client().Languages.Lookup(key);
}

void ShowMessage(QWidget* parent, std::u16string_view key, QMessageBox::Icon icon) {
  ShowMessageBox(parent, icon, ToQString(kCaption), key, ToQString(Lookup(key)));
}

int SlotCount() {
  return std::clamp(Client().DeviceInfo.ProcessorCount, 0, kProcessorSlots);
}

bool AnyEnabledProcessorComputes() {
  ClientState& client = Client();
  for (int i = 0; i < SlotCount(); ++i) {
    if (client.ProcessorSettings[i].Enable.load() && client.ProcessorSettings[i].Init.load() &&
        client.ProcessorRuntime[i].State.load() == Processing) {
      return true;
    }
  }
  return false;
}

// Holds every enabled slot still for the change: a computing one is stopped (its slave
// saves the position), a waiting one stops looking for work. Each slot's Enable is given
// back by Resume, so that the client of the new user, which reads the saved settings,
// starts them again; so does this client when the change is cancelled.
class HeldProcessors {
 public:
  explicit HeldProcessors(CMainDlg& window) : window_(window) {}
  ~HeldProcessors() { GiveBackEnable(); }
  HeldProcessors(const HeldProcessors&) = delete;
  HeldProcessors& operator=(const HeldProcessors&) = delete;

  void HoldAll() {
    ClientState& client = Client();
    for (int i = 0; i < SlotCount(); ++i) {
      ProcessorSettings& settings = client.ProcessorSettings[i];
      CPage_CPU* page = window_.Sheet().ProcessorPage(i);
      if (page == nullptr || !settings.Init.load() || !settings.Enable.load()) continue;
      // Enable off first: no timer or download takes a new unit for the slot meanwhile.
      settings.Enable.store(false);
      held_.push_back(i);
      page->KillTimer(1);
      page->KillTimer(2);
      if (client.ProcessorRuntime[i].State.load() == Processing) page->Controller().StopComp();
    }
  }
  void GiveBackEnable() {
    for (int i : held_) Client().ProcessorSettings[i].Enable.store(true);
  }
  // The change did not happen: the held slots take work again.
  void Resume() {
    GiveBackEnable();
    for (int i : held_) {
      if (CPage_CPU* page = window_.Sheet().ProcessorPage(i)) page->SetTimer(1, kResumeDelayMs);
    }
    held_.clear();
  }

 private:
  static constexpr int kResumeDelayMs = 100;
  CMainDlg& window_;
  std::vector<int> held_;
};

}  // namespace

std::string RunningClientExecutable() {
  const std::string path = ExecutablePath();
  if (!path.empty() && ::access(path.c_str(), X_OK) == 0) return path;
  return "/proc/self/exe";
}

ChangeUserResult ChangeUser(CMainDlg& window, const std::string& successorExecutable,
                            const Cdlgchangeuser::Registrar& registrar) {
  ClientState& client = Client();
  HeldProcessors held(window);
  if (AnyEnabledProcessorComputes()) {
    // Rather than sending the user to stop each processor by hand: one question, and
    // the processors go on under the new user.
    const QMessageBox::StandardButton answer = ShowMessageBox(
        &window, QMessageBox::Question, ToQString(kCaption), u"stopallcpuask",
        ToQString(Lookup(u"stopallcpuask")), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return ChangeUserResult::RefusedWhileComputing;
  }
  held.HoldAll();

  std::u16string name, password, email;
  std::u16string_view restartKey;
  {
    Cdlgchangeuser dialog(&window);
    // A refused registration keeps the dialog open with what was typed.
    dialog.SetRegistrar(registrar ? registrar : Cdlgchangeuser::Registrar(adduser));
    if (dialog.exec() != QDialog::Accepted) {
      held.Resume();
      return ChangeUserResult::Cancelled;
    }
    // An Exit or a signal to end ran the close handler meanwhile (the registration
    // waits for the server): the client is ending with the old account, and no
    // successor may start.
    if (window.Closed()) {
      WriteLog(LOG_INFO, CH_GLOBAL,
               std::string_view("The change of user was abandoned: the client was closed."));
      return ChangeUserResult::Abandoned;
    }
    name = dialog.UserName();
    password = dialog.Password();
    email = dialog.Email();
    if (dialog.GetMode() == Cdlgchangeuser::RegisterNewUser) {
      WriteLog(LOG_INFO, CH_GLOBAL, Lookup(u"regsuc"));
      restartKey = u"regsucrestart";
    } else {
      // The server is not asked: the next request finds out whether the account holds.
      WriteLog(LOG_INFO, CH_GLOBAL, Lookup(u"userchanged"));
      restartKey = u"userchangedrestart";
    }
  }

  ShowMessage(&window, restartKey, QMessageBox::Information);
  // Taken over only now: a close while the message was shown keeps the old account.
  if (window.Closed()) return ChangeUserResult::Abandoned;
  client.Name.Set(name);
  client.Password.Set(password);
  client.Email.Set(email);  // the country is not kept
  // Everything that writes the cache ends and the account is saved before the
  // successor starts, so that it reads the new account and a cache nobody writes, and
  // resumes every processor that was held for the change.
  held.GiveBackEnable();
  window.FinishWork();
  const std::string executable =
      successorExecutable.empty() ? RunningClientExecutable() : successorExecutable;
  // Whether the successor starts is not checked: this client ends either way.
  (void)SpawnDetached(executable, {"/nomutex"}, Utf16ToUtf8(client.exepath.Get()));
  window.RemoveTrayIcon();
  // The close handler saves once more and ends the window's loop.
  window.CloseClient();
  window.RefreshUserPage();
  return ChangeUserResult::Changed;
}

}  // namespace velmorant
