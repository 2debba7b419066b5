#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "state/ClientState.h"
#include "state/WindowBridge.h"

namespace velmorant {

class CMainDlg;
class GuiCallGate;

// The window bridge of the main window. It lives as long as the process, so that a
// worker thread that reaches it while the window goes away finds no window instead
// of a destroyed one. Calls are carried out on the window thread: balloons, the
// too-old-version end and the user page's refresh are waited for; timer arming is not.
class MainWindowBridge final : public WindowBridge {
 public:
  static MainWindowBridge& Instance();

  // Window thread: the window comes and goes; `pages` says which slots have a page.
  void Attach(CMainDlg* window, std::shared_ptr<GuiCallGate> gate,
              const std::array<bool, kProcessorSlots>& pages);
  void Detach(CMainDlg* window);

  bool ShowBalloon(std::u16string_view text, int iconKind) override;
  [[noreturn]] void QuitTooOldVersion() override;
  void RefreshUserPage() override;
  bool ArmProcessorTimer(int slot, int timerId, int milliseconds) override;
  void ReportWrongAccount() override;

 private:
  MainWindowBridge() = default;
  // The window and its gate, or nulls when none is attached.
  std::pair<CMainDlg*, std::shared_ptr<GuiCallGate>> Target() const;

  mutable std::mutex mutex_;
  CMainDlg* window_ = nullptr;
  std::shared_ptr<GuiCallGate> gate_;
  std::array<bool, kProcessorSlots> pages_{};
};

}  // namespace velmorant
