#pragma once

#include <QDBusConnection>

#include "prefs/IdleSource.h"

namespace velmorant {

// org.freedesktop.ScreenSaver.GetSessionIdleTime on the session bus (KDE Plasma,
// Xfce, LXQt and others). Its answer is in milliseconds, as the desktops that serve
// it count.
class ScreenSaverIdleSource final : public IdleSource {
 public:
  explicit ScreenSaverIdleSource(QDBusConnection connection);
  std::optional<std::chrono::milliseconds> IdleTime() override;
  std::string Name() const override { return "org.freedesktop.ScreenSaver"; }

 private:
  QDBusConnection connection_;
};

}  // namespace velmorant
