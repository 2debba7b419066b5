#pragma once

#include <string_view>

namespace velmorant {

// What worker threads ask of the window. The main window implements it on the
// window thread; tests implement it to record calls. Every call may come from any
// thread; the implementation carries it out on the window thread.
class WindowBridge {
 public:
  virtual ~WindowBridge() = default;
  // Shows a tray balloon titled "Velmorant"; false when it could not be shown.
  virtual bool ShowBalloon(std::u16string_view text, int iconKind) = 0;
  // Message box, tray icon removed, process ends with exit code 999. Never returns.
  [[noreturn]] virtual void QuitTooOldVersion() = 0;
  // The user page's refresh (WM_USER+201); returns after the page has handled it.
  virtual void RefreshUserPage() = 0;
  // Arms timer `timerId` of processor page `slot`; false when that page has no window.
  virtual bool ArmProcessorTimer(int slot, int timerId, int milliseconds) = 0;
  // The server refused the account's name or password. Returns at once: the window
  // tells the user and offers the change-user dialog in its own time.
  virtual void ReportWrongAccount() {}
};

// The window currently installed (none before the main window exists).
void SetWindowBridge(WindowBridge* bridge);
WindowBridge* GetWindowBridge();

constexpr int NIIF_INFO = 1;
constexpr int NIIF_WARNING = 2;
constexpr int NIIF_ERROR = 3;

// Balloon rule shared by every caller: nothing when Ballon is off or no window
// exists; the text is cut to 255 characters.
bool ShowBalloon(std::u16string_view text, int iconKind);
// Through the window when one exists; otherwise the process ends with 999 at once.
[[noreturn]] void QuitTooOldVersion();
// Refreshes the user page when a window exists.
void RefreshUserPage();
// Arms a processor page's timer when a window exists.
bool ArmProcessorTimer(int slot, int timerId, int milliseconds);
// Tells the window, when one exists, that the server refused the account.
void ReportWrongAccount();

}  // namespace velmorant
