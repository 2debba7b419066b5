/*
 * Keeps one atomic pointer to the window and passes each request on to it, loading the pointer
 * once per call so that the null test and the call use the same window.
 */
#include "state/WindowBridge.h"

#include <unistd.h>

#include <atomic>

#include "state/ClientState.h"

namespace velmorant {

namespace {
std::atomic<WindowBridge*> installed{nullptr};
}

void SetWindowBridge(WindowBridge* bridge) {
  installed.store(bridge);
}
WindowBridge* GetWindowBridge() {
  return installed.load();
}

bool ShowBalloon(std::u16string_view text, int iconKind) {
  if (!Client().Ballon.load()) return false;
  WindowBridge* bridge = GetWindowBridge();
  if (bridge == nullptr) return false;
  if (text.size() > 255) text = text.substr(0, 255);
  return bridge->ShowBalloon(text, iconKind);
}

void QuitTooOldVersion() {
  if (WindowBridge* bridge = GetWindowBridge()) bridge->QuitTooOldVersion();
  // Reached only without a window. _exit skips destructors and exit handlers, and a waiting parent
  // process sees 999 & 255 = 231.
  _exit(999);
}

void RefreshUserPage() {
  if (WindowBridge* bridge = GetWindowBridge()) bridge->RefreshUserPage();
}

void ReportWrongAccount() {
  if (WindowBridge* bridge = GetWindowBridge()) bridge->ReportWrongAccount();
}

bool ArmProcessorTimer(int slot, int timerId, int milliseconds) {
  WindowBridge* bridge = GetWindowBridge();
  return bridge != nullptr && bridge->ArmProcessorTimer(slot, timerId, milliseconds);
}

}  // namespace velmorant
