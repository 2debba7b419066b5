/*
 * Derives the idle time from two session properties: the first says whether the session is idle,
 * the second since when. The second is asked for only if the first is true, so an active session
 * costs one call.
 */
#include "prefs/LogindIdleSource.h"

#include <chrono>

#include "prefs/DBusQuery.h"

namespace velmorant {

LogindIdleSource::LogindIdleSource(QDBusConnection connection, QString sessionPath)
    : connection_(std::move(connection)), sessionPath_(std::move(sessionPath)) {}

std::optional<std::chrono::milliseconds> LogindIdleSource::IdleTime() {
  const QString service = QStringLiteral("org.freedesktop.login1");
  const QString interface = QStringLiteral("org.freedesktop.login1.Session");
  std::optional<QVariant> hint =
      DBusProperty(connection_, service, sessionPath_, interface, QStringLiteral("IdleHint"));
  if (!hint || hint->typeId() != QMetaType::Bool) return std::nullopt;
  // Input in progress is a known answer, zero, and not a missing one.
  if (!hint->toBool()) return std::chrono::milliseconds(0);
  std::optional<QVariant> since =
      DBusProperty(connection_, service, sessionPath_, interface, QStringLiteral("IdleSinceHint"));
  bool ok = false;
  const qulonglong sinceUs = since ? since->toULongLong(&ok) : 0;
  using namespace std::chrono;
  // IdleSinceHint is in microseconds of wall-clock time since the epoch, so it must be compared
  // with system_clock; a start 5,000,000 before now gives 5000 ms.
  const auto nowUs = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // Idle without a usable moment: idle since at least now.
  if (!ok || sinceUs == 0 || static_cast<long long>(sinceUs) > nowUs) return milliseconds(0);
  return duration_cast<milliseconds>(microseconds(nowUs - static_cast<long long>(sinceUs)));
}

}  // namespace velmorant
