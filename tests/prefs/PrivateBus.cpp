/*
 * Starts a dbus-daemon as a child process and hands out connections to it. The constructor makes
 * the directory, forks, and blocks until the address line arrives through a pipe; the destructor
 * ends and reaps the child, then removes the directory. If a step fails, the address stays empty,
 * which callers must check before they connect.
 */
#include "prefs/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmorant::testing {

namespace {
std::atomic<int> busNumber{0};
}

PrivateBus::PrivateBus() {
  char pattern[] = "/tmp/vm-bus-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  int out[2];
  if (::pipe(out) != 0) return;
  const std::string listen = "--address=unix:path=" + dir_ + "/bus";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    // Its notes (an fd limit it may not raise) are no part of any test.
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, 2);
    ::close(out[0]);
    ::close(out[1]);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--print-address=1", listen.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The daemon prints its address once it listens.
  std::string line;
  // If exec fails, the child exits and the read meets the end of the pipe, leaving the line empty.
  // That needs the parent's own write end closed first.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  address_ = QString::fromStdString(line);
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

QDBusConnection PrivateBus::Connect(const QString& name) const {
  return QDBusConnection::connectToBus(address_, name + QString::number(busNumber.fetch_add(1)) +
                                                     QStringLiteral("-") +
                                                     QString::number(::getpid()));
}

}  // namespace velmorant::testing
