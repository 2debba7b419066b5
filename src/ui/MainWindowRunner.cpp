#include "ui/MainWindowRunner.h"

#include "ui/CMainDlg.h"

namespace velmorant {

void RunMainWindow() {
  CMainDlg window;
  window.RunModal();
}

}  // namespace velmorant
