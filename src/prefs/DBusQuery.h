#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>

namespace velmorant {

// Blocking D-Bus calls with a short time-out, so that a hung desktop service costs a
// poll at most this long. Any thread may call them.
constexpr int kDBusTimeoutMs = 400;

// The first value of the reply, or nothing on an error reply or time-out.
std::optional<QVariant> CallDBus(const QDBusConnection& connection, const QString& service,
                                 const QString& path, const QString& interface,
                                 const QString& method, const QVariantList& arguments = {});
// A property through org.freedesktop.DBus.Properties.Get, unwrapped.
std::optional<QVariant> DBusProperty(const QDBusConnection& connection, const QString& service,
                                     const QString& path, const QString& interface,
                                     const QString& property);

}  // namespace velmorant
