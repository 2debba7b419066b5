#pragma once

// Small fake desktop services on a private bus, served by Qt D-Bus adaptors on a
// thread of their own: the ScreenSaver, GNOME's idle monitor, a logind session and
// UPower with its devices. The test changes what they answer at any moment.

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Event.h"

namespace velmorant::testing {

// What the fakes answer; any thread may change it.
struct DesktopState {
  std::atomic<std::uint64_t> idleMs{0};
  std::atomic<bool> idleHint{false};
  std::atomic<std::uint64_t> idleSinceUs{0};  // realtime microseconds
  std::atomic<bool> onBattery{false};
  std::atomic<bool> hasBattery{true};
};

enum DesktopService : unsigned {
  kScreenSaver = 1,
  kMutter = 2,
  kLogind = 4,
  kUPower = 8,
};

class ScreenSaverAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  ScreenSaverAdaptor(QObject* parent, DesktopState& state);
 public Q_SLOTS:
  uint GetSessionIdleTime();

 private:
  DesktopState& state_;
};

class MutterAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
 public:
  MutterAdaptor(QObject* parent, DesktopState& state);
 public Q_SLOTS:
  qulonglong GetIdletime();

 private:
  DesktopState& state_;
};

class LogindSessionAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
  Q_PROPERTY(bool IdleHint READ IdleHint)
  Q_PROPERTY(qulonglong IdleSinceHint READ IdleSinceHint)
 public:
  LogindSessionAdaptor(QObject* parent, DesktopState& state);
  bool IdleHint() const;
  qulonglong IdleSinceHint() const;

 private:
  DesktopState& state_;
};

class UPowerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
  Q_PROPERTY(bool OnBattery READ OnBattery)
 public:
  UPowerAdaptor(QObject* parent, DesktopState& state);
  bool OnBattery() const;
 public Q_SLOTS:
  QList<QDBusObjectPath> EnumerateDevices();

 private:
  DesktopState& state_;
};

class UPowerDeviceAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.Device")
  Q_PROPERTY(uint Type READ Type)
  Q_PROPERTY(bool PowerSupply READ PowerSupply)
 public:
  UPowerDeviceAdaptor(QObject* parent, uint type, bool powerSupply);
  uint Type() const { return type_; }
  bool PowerSupply() const { return powerSupply_; }

 private:
  uint type_;
  bool powerSupply_;
};

// Serves the chosen services on `address` until destroyed.
class FakeDesktop {
 public:
  FakeDesktop(const QString& address, unsigned services);
  ~FakeDesktop();
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  DesktopState& State() { return state_; }
  bool Serving() const { return serving_; }

 private:
  class Thread;
  DesktopState state_;
  bool serving_ = false;
  std::unique_ptr<Thread> thread_;
};

}  // namespace velmorant::testing
