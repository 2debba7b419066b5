#pragma once

#include <optional>

namespace velmorant {

// Whether the machine runs on its battery.
class BatterySource {
 public:
  virtual ~BatterySource() = default;
  // True only when the machine has a battery and draws on it; false on mains or
  // without a battery; nothing when the service does not answer.
  virtual std::optional<bool> OnBattery() = 0;
};

}  // namespace velmorant
