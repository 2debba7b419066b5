/*
 * Answers D-Bus calls for the desktop services chosen by a bit mask, from a thread with its own
 * connection and event loop. The adaptors hold no answers themselves: each call or property read
 * loads the shared atomic DesktopState, so a change made by the test shows in the next reply. Only
 * a device's type and power supply flag are fixed when it is created. The constructor returns once
 * registration has been tried, and the destructor ends the loop and waits for the thread.
 */
#include "prefs/FakeDesktop.h"

#include <QEventLoop>

namespace velmorant::testing {

ScreenSaverAdaptor::ScreenSaverAdaptor(QObject* parent, DesktopState& state)
    : QDBusAbstractAdaptor(parent), state_(state) {}
uint ScreenSaverAdaptor::GetSessionIdleTime() {
  // D-Bus declares this reply as 32 bits, so milliseconds fit up to about 49 days.
  return static_cast<uint>(state_.idleMs.load());
}

MutterAdaptor::MutterAdaptor(QObject* parent, DesktopState& state)
    : QDBusAbstractAdaptor(parent), state_(state) {}
qulonglong MutterAdaptor::GetIdletime() {
  return state_.idleMs.load();
}

LogindSessionAdaptor::LogindSessionAdaptor(QObject* parent, DesktopState& state)
    : QDBusAbstractAdaptor(parent), state_(state) {}
bool LogindSessionAdaptor::IdleHint() const {
  return state_.idleHint.load();
}
qulonglong LogindSessionAdaptor::IdleSinceHint() const {
  return state_.idleSinceUs.load();
}

UPowerAdaptor::UPowerAdaptor(QObject* parent, DesktopState& state)
    : QDBusAbstractAdaptor(parent), state_(state) {}
bool UPowerAdaptor::OnBattery() const {
  return state_.onBattery.load();
}
QList<QDBusObjectPath> UPowerAdaptor::EnumerateDevices() {
  // A line power supply always; the battery only when the machine has one.
  QList<QDBusObjectPath> paths{QDBusObjectPath("/org/freedesktop/UPower/devices/line_power_AC")};
  // Only the list changes with hasBattery. The battery object itself stays registered, so its path
  // would still answer if asked directly.
  if (state_.hasBattery.load())
    paths.append(QDBusObjectPath("/org/freedesktop/UPower/devices/battery_BAT0"));
  return paths;
}

UPowerDeviceAdaptor::UPowerDeviceAdaptor(QObject* parent, uint type, bool powerSupply)
    : QDBusAbstractAdaptor(parent), type_(type), powerSupply_(powerSupply) {}

// Owns all D-Bus objects on its own stack in run(), so they are created, called and destroyed on
// this one thread. It refers to the DesktopState of its FakeDesktop, which must outlive it.
class FakeDesktop::Thread : public QThread {
 public:
  Thread(QString address, unsigned services, DesktopState& state)
      : address_(std::move(address)), services_(services), state_(state) {}
  Event ready{Event::Mode::ManualReset, false};
  std::atomic<bool> ok{false};
  // Set last in run(): QThread::wait's futex is invisible to ThreadSanitizer, this
  // release and the destructor's acquire are not.
  std::atomic<bool> finished{false};

 protected:
  void run() override {
    // Qt keeps connections by name for the whole process; the object's address keeps fakes that
    // exist at the same time apart.
    const QString name = QStringLiteral("fake-desktop-%1").arg(reinterpret_cast<quintptr>(this));
    {
      QDBusConnection bus = QDBusConnection::connectToBus(address_, name);
      // Declared after the connection, so they are destroyed before that handle.
      QObject screenSaver, mutter, session, upower, line, battery;
      bool good = bus.isConnected();
      auto serve = [&](const char* service, const char* path, QObject& object) {
        // good comes last in the condition so that the registration runs even after an earlier
        // failure. The object is registered before the service name is claimed, so whoever sees
        // the name finds the object there.
        good = bus.registerObject(QString::fromLatin1(path), &object,
                                  QDBusConnection::ExportAdaptors) &&
               good;
        good = bus.registerService(QString::fromLatin1(service)) && good;
      };
      if (services_ & kScreenSaver) {
        // The adaptor belongs to its parent QObject, which deletes it at the end of the scope.
        new ScreenSaverAdaptor(&screenSaver, state_);
        serve("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", screenSaver);
      }
      if (services_ & kMutter) {
        new MutterAdaptor(&mutter, state_);
        serve("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", mutter);
      }
      if (services_ & kLogind) {
        new LogindSessionAdaptor(&session, state_);
        serve("org.freedesktop.login1", "/org/freedesktop/login1/session/auto", session);
      }
      if (services_ & kUPower) {
        new UPowerAdaptor(&upower, state_);
        // Type 1 goes with the line power path and type 2 with the battery path. Both are
        // registered by hand because serve() would claim a service name again.
        new UPowerDeviceAdaptor(&line, 1, true);
        new UPowerDeviceAdaptor(&battery, 2, true);
        serve("org.freedesktop.UPower", "/org/freedesktop/UPower", upower);
        good = bus.registerObject(QStringLiteral("/org/freedesktop/UPower/devices/line_power_AC"),
                                  &line, QDBusConnection::ExportAdaptors) &&
               good;
        good = bus.registerObject(QStringLiteral("/org/freedesktop/UPower/devices/battery_BAT0"),
                                  &battery, QDBusConnection::ExportAdaptors) &&
               good;
      }
      // Stored before ready is set, since the constructor reads it as soon as its wait ends.
      ok.store(good);
      ready.Set();
      exec();
      // Takes every path off the connection while the objects behind them still exist.
      bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
    // Done outside the inner scope, after the local connection handle is gone.
    QDBusConnection::disconnectFromBus(name);
    finished.store(true, std::memory_order_release);
  }

 private:
  QString address_;
  unsigned services_;
  DesktopState& state_;
};

// state_ is declared before thread_ in the class, so it is already built when the thread receives
// its reference, and it is destroyed after it.
FakeDesktop::FakeDesktop(const QString& address, unsigned services)
    : thread_(std::make_unique<Thread>(address, services, state_)) {
  thread_->start();
  thread_->ready.Wait();
  serving_ = thread_->ok.load();
}

FakeDesktop::~FakeDesktop() {
  thread_->quit();
  thread_->wait();
  // wait() has returned by now, so the flag is set and the loop ends at its first load.
  while (!thread_->finished.load(std::memory_order_acquire)) {
  }
}

}  // namespace velmorant::testing
