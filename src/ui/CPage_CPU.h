#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "slave/ProcessorPageView.h"
#include "ui/GuiCallGate.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace velmorant {

class ProcessorController;
class SlotWorker;
class WindowTimers;

// The page of one processor slot: its fields, progress bar and Start/Stop button. The
// page owns the slot's controller and hands it the page's timers and the button's click
// (on the slot's worker thread, so that the window never waits for a slave) and the
// page's first showing; the controller and the slot's monitor threads drive
// the page through ProcessorPageView, from any thread.
class CPage_CPU : public QWidget, public ProcessorPageView {
  Q_OBJECT
 public:
  // The field with the estimated time left, and its label: beyond the controller's ids.
  static constexpr int kTimeLeftId = 1014;
  static constexpr int kTimeLeftLabelId = 1028;

  CPage_CPU(int processorIndex, QWidget* parent = nullptr);
  ~CPage_CPU() override;

  int Index() const { return index_; }
  ProcessorController& Controller() { return *controller_; }

  // Runs the controller's initialisation once; the sheet calls it for every page at
  // start, and the first showing does it otherwise.
  void EnsureInitialised();
  bool Initialised() const { return initialised_; }
  void ApplyTexts(bool relabel);

  // ProcessorPageView.
  void SetText(int controlId, const std::u16string& text) override;
  std::u16string Text(int controlId) const override;
  void SetProgress(int position) override;
  void SetButtonCaption(const std::u16string& caption) override;
  std::u16string ButtonCaption() const override;
  void SetButtonEnabled(bool enabled) override;
  void Repaint() override;
  void SetTimer(int timerId, int milliseconds) override;
  void KillTimer(int timerId) override;
  void SendRefreshCpu() override;

  // A pause and its end, from any thread, carried out on the slot's worker: the slot
  // stops with its position stored and its Enable setting untouched, and later takes
  // work again if Enable is on.
  void RequestStopComputing();
  void RequestResumeComputing();

  // The client is ending: operations not yet begun are dropped, and threads waiting for
  // the page (a progress refresh) are released, so that the slot can stop without the
  // window thread.
  void EndWork();

  // True when the slot's worker has no operation waiting or running (tests).
  bool WorkerIdle() const;

  // Window thread only (tests look at the timers).
  bool TimerActive(int timerId) const;
  int TimerInterval(int timerId) const;

 Q_SIGNALS:
  // After the page has shown a refresh of its processor's progress.
  void Refreshed(int processorIndex);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void OnTimer(int timerId);
  QWidget* Control(int controlId) const;
  void ShowText(int controlId, const QString& text);
  // Shows what arrived while the page could not be seen. A page is shown again when
  // its tab is made current and when its window comes back from being minimised.
  void ShowHeldChanges();

  // Shows the estimate of the time the unit still needs (window thread).
  void ShowTimeLeft();

  const int index_;
  bool initialised_ = false;
  std::map<int, QWidget*> controls_;
  // Window thread only: changes held while the page could not be seen, the latest of
  // each, and whether the time left is to be worked out again.
  std::map<int, std::u16string> heldTexts_;
  std::optional<int> heldProgress_;
  bool timeLeftHeld_ = false;
  QProgressBar* progress_ = nullptr;
  QLabel* timeLeftLabel_ = nullptr;
  QLineEdit* timeLeft_ = nullptr;
  QPushButton* button_ = nullptr;
  WindowTimers* timers_ = nullptr;
  mutable GuiCallGate gate_;
  std::unique_ptr<ProcessorController> controller_;
  // Timers and clicks run the controller here, never on the window thread.
  std::unique_ptr<SlotWorker> worker_;
};

}  // namespace velmorant
