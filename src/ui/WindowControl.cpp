#include "ui/WindowControl.h"

#include <QMetaObject>

#include "app/ClientApp.h"
#include "ui/CMainDlg.h"
#include "ui/ComputingPause.h"

namespace velmorant {

WindowControl::WindowControl(CMainDlg& window) : window_(window) {
  if (CClientApp* app = CClientApp::Current()) app->InstallClientControl(this);
}

WindowControl::~WindowControl() {
  if (CClientApp* app = CClientApp::Current()) app->InstallClientControl(nullptr);
}

ControlAnswer WindowControl::ShowWindow() {
  // Queued on the window: a window that has gone by then drops the call.
  QMetaObject::invokeMethod(
      &window_, [window = &window_] { window->OnRestore(); }, Qt::QueuedConnection);
  return {ControlResult::Done, "the window is shown"};
}

ControlAnswer WindowControl::Quit() {
  QMetaObject::invokeMethod(
      &window_, [window = &window_] { window->OnExit(); }, Qt::QueuedConnection);
  return {ControlResult::Done, "the client saves its work and ends"};
}

// The user's own pause, as the tray's "Pause": every processor stops with its checkpoint.
ControlAnswer WindowControl::Pause() {
  QMetaObject::invokeMethod(
      &window_, [window = &window_] { window->Pause().PauseNow(); }, Qt::QueuedConnection);
  return {ControlResult::Done, "computing pauses"};
}

// Ends the user's pause, as the tray's "Resume"; other reasons to pause still hold.
ControlAnswer WindowControl::Resume() {
  QMetaObject::invokeMethod(
      &window_, [window = &window_] { window->Pause().Resume(); }, Qt::QueuedConnection);
  return {ControlResult::Done, "computing resumes"};
}

}  // namespace velmorant
