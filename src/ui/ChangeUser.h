#pragma once

#include <string>

#include "ui/Cdlgchangeuser.h"

namespace velmorant {

class CMainDlg;

// What ChangeUser did, for its callers and tests.
enum class ChangeUserResult {
  RefusedWhileComputing,  // processors compute and the user chose not to stop them
  Cancelled,              // the dialog did not end with OK: nothing changed
  Abandoned,              // the client was closed during the registration: no change
  Changed,                // account stored, successor started, this client closing
};

// The change of user from the user page, on the window thread. While processors
// compute, the user is asked whether to stop them all; they are held (stopped, their
// positions saved) for the change and resumed by the successor, or here again when the
// dialog is cancelled. Then the change-user dialog, which registers a new user itself
// (by `registrar`, the server's adduser by default) and stays open on a refusal; the
// account stored with settings and cache, a successor started with "/nomutex" in the
// client's directory, the tray icon removed and the main window closed through its
// close handler. The successor is the running executable unless `successorExecutable`
// names another program.
ChangeUserResult ChangeUser(CMainDlg& window, const std::string& successorExecutable = {},
                            const Cdlgchangeuser::Registrar& registrar = {});

// The program a restart starts: the running executable; when its file has been
// replaced or removed since it started, the kernel's link to the running image.
std::string RunningClientExecutable();

}  // namespace velmorant
