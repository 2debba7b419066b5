#pragma once

#include <string>

namespace velmorant {

class CMainDlg;

// What ChangeUser did, for its callers and tests.
enum class ChangeUserResult {
  RefusedWhileComputing,  // a processor computes: only "stopallcpufirst" was shown
  Cancelled,              // the dialog did not end with OK: nothing changed
  RegistrationFailed,     // the server refused the new user: no setting changed
  Abandoned,              // the client was closed during the registration: no change
  Changed,                // account stored, successor started, this client closing
};

// The change of user from the user page, on the window thread: refused while any
// enabled processor computes; otherwise the change-user dialog, the registration of a
// new user with the server (waited for here), the account stored with settings and
// cache, a successor started with "/nomutex" in the client's directory, the tray icon
// removed and the main window closed through its close handler. The successor is the
// running executable unless `successorExecutable` names another program.
ChangeUserResult ChangeUser(CMainDlg& window, const std::string& successorExecutable = {});

// The program a restart starts: the running executable; when its file has been
// replaced or removed since it started, the kernel's link to the running image.
std::string RunningClientExecutable();

}  // namespace velmorant
