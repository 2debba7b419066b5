#include "ui/MainWindowBridge.h"

#include <unistd.h>

#include <string>

#include "ui/CMainDlg.h"
#include "ui/GuiCallGate.h"

namespace velmorant {

MainWindowBridge& MainWindowBridge::Instance() {
  // Never destroyed: detached worker threads may still call it while the process ends.
  static MainWindowBridge* bridge = new MainWindowBridge();
  return *bridge;
}

void MainWindowBridge::Attach(CMainDlg* window, std::shared_ptr<GuiCallGate> gate,
                              const std::array<bool, kProcessorSlots>& pages) {
  {
    std::lock_guard lock(mutex_);
    window_ = window;
    gate_ = std::move(gate);
    pages_ = pages;
  }
  SetWindowBridge(this);
}

void MainWindowBridge::Detach(CMainDlg* window) {
  std::lock_guard lock(mutex_);
  if (window_ != window) return;
  window_ = nullptr;
  gate_.reset();
  pages_ = {};
}

std::pair<CMainDlg*, std::shared_ptr<GuiCallGate>> MainWindowBridge::Target() const {
  std::lock_guard lock(mutex_);
  return {window_, gate_};
}

// Each call below runs on the window thread through the window's gate. The window
// closes its gate on the window thread before it is destroyed, so a call that runs
// finds the window alive, and one that comes later is dropped.

bool MainWindowBridge::ShowBalloon(std::u16string_view text, int iconKind) {
  auto [target, gate] = Target();
  if (target == nullptr) return false;
  CMainDlg* window = target;
  std::u16string copy(text);
  return gate->Send([window, copy, iconKind] { return window->ShowBalloon(copy, iconKind); })
      .value_or(false);
}

void MainWindowBridge::QuitTooOldVersion() {
  auto [target, gate] = Target();
  CMainDlg* window = target;
  if (window != nullptr) gate->Send([window] { window->QuitTooOldVersion(); });
  _exit(999);
}

void MainWindowBridge::RefreshUserPage() {
  auto [target, gate] = Target();
  CMainDlg* window = target;
  if (window != nullptr) gate->Send([window] { window->RefreshUserPage(); });
}

void MainWindowBridge::ReportWrongAccount() {
  auto [target, gate] = Target();
  CMainDlg* window = target;
  // Posted: the server thread must not wait while the user reads and types.
  if (window != nullptr) gate->Post([window] { window->OnWrongAccount(); });
}

bool MainWindowBridge::ArmProcessorTimer(int slot, int timerId, int milliseconds) {
  if (slot < 0 || slot >= kProcessorSlots) return false;
  std::shared_ptr<GuiCallGate> gate;
  CMainDlg* window = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr || !pages_[slot]) return false;
    window = window_;
    gate = gate_;
  }
  gate->Post([window, slot, timerId, milliseconds] {
    window->ArmProcessorTimer(slot, timerId, milliseconds);
  });
  return true;
}

}  // namespace velmorant
