#pragma once

#include <QDBusConnection>

#include "prefs/BatterySource.h"

namespace velmorant {

// UPower (org.freedesktop.UPower, system bus). OnBattery alone is not trusted: the
// machine counts as on battery only while UPower also lists a battery that powers it,
// so a desktop without one is never paused, whatever the daemon claims.
class UPowerBatterySource final : public BatterySource {
 public:
  explicit UPowerBatterySource(QDBusConnection connection);
  std::optional<bool> OnBattery() override;

 private:
  bool HasPowerSupplyBattery();
  QDBusConnection connection_;
};

}  // namespace velmorant
