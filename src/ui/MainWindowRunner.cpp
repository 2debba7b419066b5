#include "ui/MainWindowRunner.h"

#include "ui/CMainDlg.h"
#include "ui/TerminationWatch.h"

namespace velmorant {

void RunMainWindow() {
  CMainDlg window;
  // A signal to end is handled like "Exit" in the tray menu.
  TerminationWatch watch([&window] {
    window.RemoveTrayIcon();
    window.CloseClient();
  });
  window.RunModal();
}

}  // namespace velmorant
