/*
 * Wraps blocking D-Bus method calls so that a lost connection, an error reply, a time-out and an
 * empty reply all come back as nothing. DBusProperty is built on CallDBus and only adds the
 * standard Get call and the unwrapping.
 */
#include "prefs/DBusQuery.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace velmorant {

std::optional<QVariant> CallDBus(const QDBusConnection& connection, const QString& service,
                                 const QString& path, const QString& interface,
                                 const QString& method, const QVariantList& arguments) {
  if (!connection.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
  call.setArguments(arguments);
  const QDBusMessage reply = connection.call(call, QDBus::Block, kDBusTimeoutMs);
  // A reply without values counts as a failure too, since first() needs a non-empty list.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return std::nullopt;
  return reply.arguments().first();
}

std::optional<QVariant> DBusProperty(const QDBusConnection& connection, const QString& service,
                                     const QString& path, const QString& interface,
                                     const QString& property) {
  std::optional<QVariant> value =
      CallDBus(connection, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
               QStringLiteral("Get"), {interface, property});
  if (!value) return std::nullopt;
  // Get returns its value inside a D-Bus variant; without unwrapping, a caller's check for a plain
  // type such as Bool would fail.
  if (value->canConvert<QDBusVariant>()) return value->value<QDBusVariant>().variant();
  return value;
}

}  // namespace velmorant
