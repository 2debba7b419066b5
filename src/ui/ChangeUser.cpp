#include "ui/ChangeUser.h"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>

#include "app/ResponsiveWait.h"
#include "cache/CacheFile.h"
#include "log/EventLog.h"
#include "net/ServerProtocol.h"
#include "platform/ExePath.h"
#include "platform/ProcessLaunch.h"
#include "platform/TextCodec.h"
#include "settings/SettingsStore.h"
#include "state/ClientState.h"
#include "ui/CMainDlg.h"
#include "ui/Cdlgchangeuser.h"
#include "ui/QtText.h"

namespace velmorant {

namespace {

// The caption of the change-of-user messages, not a language key.
constexpr char16_t kCaption[] = u"Velmorant";

std::u16string Lookup(std::u16string_view key) {
  return Client().Languages.Lookup(key);
}

void ShowMessage(QWidget* parent, std::u16string_view key, QMessageBox::Icon icon) {
  QMessageBox box(icon, ToQString(kCaption), ToQString(Lookup(key)), QMessageBox::Ok, parent);
  box.setObjectName(ToQString(key));
  box.exec();
}

bool AnyEnabledProcessorComputes() {
  ClientState& client = Client();
  const int count = std::min(client.DeviceInfo.ProcessorCount, kProcessorSlots);
  for (int i = 0; i < count; ++i) {
    if (client.ProcessorSettings[i].Enable.load() && client.ProcessorSettings[i].Init.load() &&
        client.ProcessorRuntime[i].State.load() == Processing) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string RunningClientExecutable() {
  const std::string path = ExecutablePath();
  if (!path.empty() && ::access(path.c_str(), X_OK) == 0) return path;
  return "/proc/self/exe";
}

ChangeUserResult ChangeUser(CMainDlg& window, const std::string& successorExecutable) {
  ClientState& client = Client();
  if (AnyEnabledProcessorComputes()) {
    ShowMessage(&window, u"stopallcpufirst", QMessageBox::Warning);
    return ChangeUserResult::RefusedWhileComputing;
  }

  std::u16string name, password, email;
  std::u16string_view restartKey;
  {
    Cdlgchangeuser dialog(&window);
    if (dialog.exec() != QDialog::Accepted) return ChangeUserResult::Cancelled;
    name = dialog.UserName();
    password = dialog.Password();
    email = dialog.Email();
    if (dialog.GetMode() == Cdlgchangeuser::RegisterNewUser) {
      // The window waits for the answer but keeps painting meanwhile.
      const std::u16string country = dialog.CountryCode();
      const int result =
          WaitKeepingWindowsAlive([&] { return adduser(name, password, email, country); });
      // An Exit or a signal to end ran the close handler meanwhile: the client is ending
      // with the old account, and no successor may start.
      if (window.Closed()) {
        WriteLog(LOG_INFO, CH_GLOBAL,
                 std::string_view("The change of user was abandoned: the client was closed."));
        return ChangeUserResult::Abandoned;
      }
      if (result != 0) {
        ShowMessage(&window, u"regfailed", QMessageBox::Warning);
        window.RefreshUserPage();
        return ChangeUserResult::RegistrationFailed;
      }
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
  // successor starts, so that it reads the new account and a cache nobody writes.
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
