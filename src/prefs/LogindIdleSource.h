#pragma once

#include <QDBusConnection>
#include <QString>

#include "prefs/IdleSource.h"

namespace velmorant {

// logind's IdleHint of the caller's session (system bus), with IdleSinceHint for how
// long. The desktop sets the hint, so it lags by the desktop's own idle delay.
class LogindIdleSource final : public IdleSource {
 public:
  explicit LogindIdleSource(
      QDBusConnection connection,
      QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/auto"));
  std::optional<std::chrono::milliseconds> IdleTime() override;
  std::string Name() const override { return "org.freedesktop.login1 IdleHint"; }

 private:
  QDBusConnection connection_;
  QString sessionPath_;
};

}  // namespace velmorant
