#pragma once

// A session bus of the test's own: a real dbus-daemon on a private socket in a
// temporary directory, ended with the fixture.

#include <sys/types.h>

#include <QDBusConnection>
#include <QString>
#include <string>

namespace velmorant::testing {

class PrivateBus {
 public:
  PrivateBus();  // starts the daemon; Address() is empty when it could not
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const QString& Address() const { return address_; }
  // A connection of the test's own to the bus, under a name unique to this bus.
  QDBusConnection Connect(const QString& name) const;

 private:
  std::string dir_;
  QString address_;
  pid_t pid_ = -1;
};

}  // namespace velmorant::testing
