#pragma once

#include <QDBusConnection>

#include "prefs/IdleSource.h"

namespace velmorant {

// GNOME's org.gnome.Mutter.IdleMonitor (the core monitor) on the session bus: the
// one source GNOME on Wayland offers to ordinary programs.
class MutterIdleSource final : public IdleSource {
 public:
  explicit MutterIdleSource(QDBusConnection connection);
  std::optional<std::chrono::milliseconds> IdleTime() override;
  std::string Name() const override { return "org.gnome.Mutter.IdleMonitor"; }

 private:
  QDBusConnection connection_;
};

}  // namespace velmorant
