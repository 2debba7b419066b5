#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "prefs/PauseApplier.h"
#include "prefs/PauseReason.h"
#include "prefs/Preferences.h"

namespace velmorant {

class CSheet;
class CpuLimiter;
class PreferenceMonitor;

// The window's side of the computing preferences: the monitor and the CPU limiter
// over the sheet's processor slots, the user's pause, and the pause's reason for the
// tray. The monitor's decisions arrive here on the window thread and go to the
// processors through their own control.
class ComputingPause : public QObject, public ProcessorSlots {
  Q_OBJECT
 public:
  ComputingPause(CSheet& sheet, PreferenceStore& store, QObject* parent = nullptr);
  // Ends the limiter (continuing every slave) and the monitor before the pages go.
  ~ComputingPause() override;

  // Starts watching with the desktop's services; the processors are held at once
  // when the stored pause still holds, so none takes a work unit first.
  void Start();
  // Starts with the monitor given (tests).
  void StartWith(std::unique_ptr<PreferenceMonitor> monitor);

  void PauseNow();
  void PauseForHour();
  void Resume();
  // New preferences from the dialog: stored, saved, weighed at once.
  void ApplyPreferences(const PreferenceValues& values);

  PauseReason Reason() const { return reason_; }
  bool Paused() const { return reason_ != PauseReason::None; }
  bool UserPaused() const;
  // The reason in the current language ("" when computing).
  std::u16string ReasonText() const;

  // ProcessorSlots.
  int Count() const override;
  ProcessorController* Controller(int slot) const override;
  void TakeWorkSoon(int slot) override;

  // Monitor parts for the running desktop (session and system bus, X server).
  // With `desktop` off it asks no bus and no X server (no rule needs them).
  static std::unique_ptr<PreferenceMonitor> DesktopMonitor(PreferenceStore& store,
                                                           ComputingPause& pause, bool desktop);

 Q_SIGNALS:
  void ReasonChanged();

 private:
  void OnReason(PauseReason reason);
  void Weigh();

  CSheet& sheet_;
  PreferenceStore& store_;
  PauseReason reason_ = PauseReason::None;
  std::unique_ptr<CpuLimiter> limiter_;
  std::unique_ptr<PreferenceMonitor> monitor_;
  bool desktopMonitor_ = false;  // whether monitor_ asks the desktop's services
  bool ownMonitor_ = false;      // monitor_ made here (not given by a test)
};

}  // namespace velmorant
