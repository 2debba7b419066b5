#pragma once

#include "headless/ClientControl.h"

namespace velmorant {

class CMainDlg;

// The running window's side of the local socket's commands. Each command is handed
// to the window thread and answered at once, so the socket never waits on the window.
// Installed with the application object for the life of this object.
class WindowControl : public ClientControl {
 public:
  explicit WindowControl(CMainDlg& window);
  ~WindowControl() override;
  WindowControl(const WindowControl&) = delete;
  WindowControl& operator=(const WindowControl&) = delete;

  ControlAnswer ShowWindow() override;
  ControlAnswer Quit() override;
  ControlAnswer Pause() override;
  ControlAnswer Resume() override;

 private:
  CMainDlg& window_;
};

}  // namespace velmorant
