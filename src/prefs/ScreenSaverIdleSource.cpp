/*
 * Asks the session's screen-saver service for the idle time, trying up to two object paths on each
 * call and returning nothing if neither gives a number.
 */
#include "prefs/ScreenSaverIdleSource.h"

#include "prefs/DBusQuery.h"

namespace velmorant {

ScreenSaverIdleSource::ScreenSaverIdleSource(QDBusConnection connection)
    : connection_(std::move(connection)) {}

std::optional<std::chrono::milliseconds> ScreenSaverIdleSource::IdleTime() {
  const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
  // Desktops serve it under either path; the first that answers counts.
  for (const QString& path :
       {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")}) {
    std::optional<QVariant> value =
        CallDBus(connection_, service, path, service, QStringLiteral("GetSessionIdleTime"));
    // Stays false when the call fails, so a real answer of 0 ms is not taken for a failure.
    bool ok = false;
    const qulonglong ms = value ? value->toULongLong(&ok) : 0;
    if (ok) return std::chrono::milliseconds(ms);
  }
  return std::nullopt;
}

}  // namespace velmorant
