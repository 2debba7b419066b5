#pragma once

#include <QDialog>

#include "prefs/Preferences.h"

class QCheckBox;
class QLabel;
class QSpinBox;

namespace velmorant {

// The computing preferences in the current language: idle only (minutes), not on
// battery, the CPU limit, and the pause while other programs are busy (share and the
// two grace periods). Controls are named after their keys for tests.
class CPreferencesDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CPreferencesDlg(const PreferenceValues& values, QWidget* parent = nullptr);
  // What the controls hold now (the pause fields as given).
  PreferenceValues Values() const;

 private:
  QSpinBox* Spin(const char* name, int low, int high, int value);
  void FollowChecks();

  PreferenceValues given_;
  QCheckBox* idleOnly_ = nullptr;
  QSpinBox* idleMinutes_ = nullptr;
  QCheckBox* notOnBattery_ = nullptr;
  QSpinBox* cpuLimit_ = nullptr;
  QCheckBox* busyPause_ = nullptr;
  QSpinBox* busyPercent_ = nullptr;
  QSpinBox* busyPauseSeconds_ = nullptr;
  QSpinBox* busyResumeSeconds_ = nullptr;
};

}  // namespace velmorant
