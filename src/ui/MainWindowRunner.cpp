#include "ui/MainWindowRunner.h"

#include "ui/CMainDlg.h"
#include "ui/TerminationWatch.h"
#include "ui/WindowControl.h"

namespace velmorant {

void RunMainWindow() {
  CMainDlg window;
  // A signal to end is handled like "Exit" in the tray menu.
  TerminationWatch watch([&window] {
    window.RemoveTrayIcon();
    window.CloseClient();
  });
  // Later starts in this session reach the window through the local socket.
  const WindowControl control(window);
  window.RunModal();
}

}  // namespace velmorant
