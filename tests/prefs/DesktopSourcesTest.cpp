// The idle and battery sources against fake desktop services on a private session
// bus of each test's own, and the X11 source against a real X server.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "prefs/FakeDesktop.h"
#include "prefs/LogindIdleSource.h"
#include "prefs/MutterIdleSource.h"
#include "prefs/PrivateBus.h"
#include "prefs/ScreenSaverIdleSource.h"
#include "prefs/UPowerBatterySource.h"
#include "prefs/X11IdleSource.h"

namespace velmorant::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Wall-clock time, since the logind fake reports the moment idling began and not its length.
std::uint64_t RealtimeUs() {
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

struct IdleCase {
  const char* name;
  unsigned service;
  std::function<std::unique_ptr<IdleSource>(QDBusConnection)> make;
  std::function<void(DesktopState&, milliseconds)> setIdle;  // 0 = input just now
};

// The ScreenSaver and Mutter fakes share idleMs, a plain duration. Logind's answer is a flag plus
// a start time, so its setter must change both together.
const IdleCase kIdleCases[] = {
    {"ScreenSaver", kScreenSaver,
     [](QDBusConnection c) { return std::make_unique<ScreenSaverIdleSource>(c); },
     [](DesktopState& s, milliseconds idle) { s.idleMs = idle.count(); }},
    {"Mutter", kMutter, [](QDBusConnection c) { return std::make_unique<MutterIdleSource>(c); },
     [](DesktopState& s, milliseconds idle) { s.idleMs = idle.count(); }},
    {"logind", kLogind, [](QDBusConnection c) { return std::make_unique<LogindIdleSource>(c); },
     [](DesktopState& s, milliseconds idle) {
       s.idleHint = idle > 0ms;
       // For 7 minutes this stores the current time less 420,000,000 microseconds. The stored
       // start stays fixed, so the idle time it implies keeps growing until the source is asked.
       s.idleSinceUs = idle > 0ms ? RealtimeUs() - duration_cast<microseconds>(idle).count() : 0;
     }},
};

class DesktopSources : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body. The fixture is built anew for each test,
  // so names claimed on one test's bus can't reach another.
  void SetUp() override { ASSERT_FALSE(bus_.Address().isEmpty()) << "dbus-daemon did not start"; }
  PrivateBus bus_;
};

TEST_F(DesktopSources, EachIdleSourceTellsIdleFromActive) {
  for (const IdleCase& c : kIdleCases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so a single idle service is on the bus at a time. The source
    // is declared later and therefore goes first.
    FakeDesktop desktop(bus_.Address(), c.service);
    ASSERT_TRUE(desktop.Serving());
    std::unique_ptr<IdleSource> source = c.make(bus_.Connect(QString::fromLatin1(c.name)));

    c.setIdle(desktop.State(), 7min);
    std::optional<milliseconds> idle = source->IdleTime();
    ASSERT_TRUE(idle.has_value());
    // Accepts 418 to 430 seconds for the 420 set: a little below for rounding, more above for a
    // slow machine.
    EXPECT_GE(*idle, 7min - 2s);
    EXPECT_LE(*idle, 7min + 10s);

    // The same source object is asked again, so one that kept its first answer would fail here.
    c.setIdle(desktop.State(), 0ms);  // a key was pressed
    idle = source->IdleTime();
    ASSERT_TRUE(idle.has_value());
    EXPECT_LT(*idle, 2s);
  }
}

// A missing service must give an empty optional. A zero would mean input just now, which is a
// different answer.
TEST_F(DesktopSources, NoServiceMeansNoAnswer) {
  // A desktop that serves only UPower: none of the idle services is there.
  FakeDesktop desktop(bus_.Address(), kUPower);
  for (const IdleCase& c : kIdleCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.make(bus_.Connect(QString::fromLatin1(c.name)))->IdleTime().has_value());
  }
  // This answer also proves that the desktop was up, so the empty ones above weren't caused by a
  // fake that failed to start.
  UPowerBatterySource served(bus_.Connect(QStringLiteral("served")));
  // Served by this desktop: answers. Served by nobody on a fresh bus: nothing.
  EXPECT_TRUE(served.OnBattery().has_value());
  // A second bus is needed because UPower is still being served on the fixture's own.
  PrivateBus empty;
  UPowerBatterySource absent(empty.Connect(QStringLiteral("absent")));
  EXPECT_FALSE(absent.OnBattery().has_value());
}

// The expected value is true only when the OnBattery property is set and a battery is listed. The
// other rows expect a definite false, not an empty optional. One source object goes through all
// four rows, so it has to notice each change.
TEST_F(DesktopSources, BatteryOnlyWhenABatteryPowersTheMachine) {
  FakeDesktop desktop(bus_.Address(), kUPower);
  ASSERT_TRUE(desktop.Serving());
  UPowerBatterySource battery(bus_.Connect(QStringLiteral("upower")));
  struct Case {
    const char* name;
    bool onBattery, hasBattery;
    bool expected;
  };
  const Case cases[] = {
      {"on mains", false, true, false},
      {"on battery", true, true, true},
      {"claims battery without one", true, false, false},
      {"desktop without battery", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.State().onBattery = c.onBattery;
    desktop.State().hasBattery = c.hasBattery;
    EXPECT_EQ(battery.OnBattery(), std::optional<bool>(c.expected));
  }
}

// A real X server without a screen: Xvfb on a free display number.
class VirtualX {
 public:
  VirtualX() {
    // Starts between 90 and 489 depending on the process id, so that test processes running side
    // by side seldom try the same number: pid 1234 gives 90 + 34 = 124. At least 111 numbers
    // remain to be tried before 600.
    for (int number = 90 + (::getpid() % 400); number < 600; ++number) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
        continue;
      display_ = ":" + std::to_string(number);
      pid_ = ::fork();
      // execlp returns only when it fails. The child then leaves through _exit, which skips the
      // exit handlers and stdio buffers it inherited from the test.
      if (pid_ == 0) {
        ::execlp("Xvfb", "Xvfb", display_.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
                 static_cast<char*>(nullptr));
        ::_exit(127);
      }
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      // The socket's appearance is the sign that the server is up; waits 100 times 50 ms, about 5
      // seconds.
      for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(50ms);
      if (std::filesystem::exists(socket)) return;
      // Ends and reaps the server that didn't come up before the next number is tried.
      Stop();
    }
    // An empty name tells the test that no server could be started.
    display_.clear();
  }
  ~VirtualX() { Stop(); }
  const std::string& Display() const { return display_; }

 private:
  void Stop() {
    // pid_ is -1 before the first fork, after a failed one and after an earlier Stop. The check
    // matters because kill with -1 signals every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  std::string display_;
  pid_t pid_ = -1;
};

TEST(X11Idle, ReadsTheServersIdleTimeAndNothingWithoutAServer) {
  X11IdleSource nowhere(":599.7");
  EXPECT_FALSE(nowhere.IdleTime().has_value());

  // Declared before the source that connects to it, so the server is stopped only after that
  // source is destroyed.
  VirtualX x;
  ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
  X11IdleSource source(x.Display());
  const std::optional<milliseconds> first = source.IdleTime();
  ASSERT_TRUE(first.has_value());
  // Sleeps 200 ms longer than the growth demanded below, to leave room for coarse timing.
  std::this_thread::sleep_for(600ms);
  const std::optional<milliseconds> later = source.IdleTime();
  ASSERT_TRUE(later.has_value());
  // Nobody types on a virtual server: its idle time only grows.
  EXPECT_GE(*later - *first, 400ms);
}

}  // namespace
}  // namespace velmorant::testing
