/*
 * Decides whether the machine runs on battery by asking UPower over D-Bus anew at each call. The
 * daemon's own answer comes first; only when it says yes are the devices listed and searched for a
 * battery that supplies the machine.
 */
#include "prefs/UPowerBatterySource.h"

#include <QDBusArgument>
#include <QDBusObjectPath>

#include "prefs/DBusQuery.h"

namespace velmorant {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UPower");
constexpr unsigned kDeviceTypeBattery = 2;

QList<QDBusObjectPath> ObjectPaths(const QVariant& value) {
  // A list in a D-Bus reply can arrive still marshalled and must be read out of its QDBusArgument;
  // otherwise the variant is asked for the list itself.
  if (value.canConvert<QDBusArgument>()) {
    QList<QDBusObjectPath> paths;
    value.value<QDBusArgument>() >> paths;
    return paths;
  }
  return value.value<QList<QDBusObjectPath>>();
}

}  // namespace

UPowerBatterySource::UPowerBatterySource(QDBusConnection connection)
    : connection_(std::move(connection)) {}

std::optional<bool> UPowerBatterySource::OnBattery() {
  std::optional<QVariant> on =
      DBusProperty(connection_, kService, QStringLiteral("/org/freedesktop/UPower"), kService,
                   QStringLiteral("OnBattery"));
  if (!on || on->typeId() != QMetaType::Bool) return std::nullopt;
  if (!on->toBool()) return false;
  return HasPowerSupplyBattery();
}

bool UPowerBatterySource::HasPowerSupplyBattery() {
  std::optional<QVariant> devices =
      CallDBus(connection_, kService, QStringLiteral("/org/freedesktop/UPower"), kService,
               QStringLiteral("EnumerateDevices"));
  // Without a device list OnBattery answers false, not unknown.
  if (!devices) return false;
  const QString deviceInterface = QStringLiteral("org.freedesktop.UPower.Device");
  for (const QDBusObjectPath& path : ObjectPaths(*devices)) {
    std::optional<QVariant> type =
        DBusProperty(connection_, kService, path.path(), deviceInterface, QStringLiteral("Type"));
    std::optional<QVariant> supply = DBusProperty(connection_, kService, path.path(),
                                                  deviceInterface, QStringLiteral("PowerSupply"));
    // The battery of a wireless mouse, for example, has PowerSupply false and does not count.
    if (type && supply && type->toUInt() == kDeviceTypeBattery && supply->toBool()) return true;
  }
  return false;
}

}  // namespace velmorant
