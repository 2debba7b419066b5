/*
 * Asks the monitor for its idle time with a single D-Bus call and takes the reply as milliseconds.
 */
#include "prefs/MutterIdleSource.h"

#include "prefs/DBusQuery.h"

namespace velmorant {

MutterIdleSource::MutterIdleSource(QDBusConnection connection)
    : connection_(std::move(connection)) {}

std::optional<std::chrono::milliseconds> MutterIdleSource::IdleTime() {
  std::optional<QVariant> value =
      CallDBus(connection_, QStringLiteral("org.gnome.Mutter.IdleMonitor"),
               QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
               QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"));
  bool ok = false;
  // ok stays false without a reply or with one that is no number, which keeps a failure apart from
  // a true idle time of 0.
  const qulonglong ms = value ? value->toULongLong(&ok) : 0;
  if (!ok) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace velmorant
