// The user's pause survives a restart of the real client: paused, it launches its
// slave but takes no work unit; it writes the pause back at each save; started
// again it is still paused; once resumed in config.ini it computes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/ChildProcess.h"
#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"

namespace velmorant::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class PauseRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vm-pauserestart-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    for (const char* sub : {"client", "home", "config", "session"})
      fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "session", fs::perms::owner_all);
    client_ = dir_ / "client";
    for (const char* file : {"Velmorant GUI", "Velmorant Core", "language.ini", "country.ini"})
      fs::copy_file(fs::path(VELMORANT_BIN_DIR) / file, client_ / file);
    ResetClientStateForTests();
    Client().CachePath.Set(U16((client_ / "cache.txt").string()));
    ASSERT_EQ(AddWU("long", 1, 2, 2, 4'000'000'000'000, 0, 0, 0, 0, 0, "2030-01-01 00:00:00"), 0);
    ASSERT_EQ(SaveCache(), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteConfig(const std::string& preferences) {
    std::ofstream(client_ / "config.ini")
        << "[System]\nServer=127.0.0.1:1\nCanDownload=0\nAutorun=0\n[User]\nName=tester\n"
           "[P0]\nInit=1\nEnable=1\n[P1]\nInit=0\n[P2]\nInit=0\n[P3]\nInit=0\n[P4]\nInit=0\n"
           "[P5]\nInit=0\n[P6]\nInit=0\n[P7]\nInit=0\n"
        << preferences;
  }
  std::string Log() const { return ReadAll(client_ / "GUILog.txt"); }

  // Runs the client until `until` holds in its log (or the time is up), then ends it
  // the orderly way; false when `until` never held.
  bool RunUntil(const std::function<bool(const std::string&)>& until,
                std::chrono::milliseconds settle = 0ms) {
    ChildProcess gui({"/usr/bin/taskset", "-c", FirstProcessors(1),
                      (client_ / "Velmorant GUI").string(), "/hide"},
                     (dir_ / "client.out").string(), client_.string(),
                     {{"XDG_RUNTIME_DIR", (dir_ / "session").string()},
                      {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                      {"HOME", (dir_ / "home").string()},
                      {"QT_QPA_PLATFORM", "offscreen"}});
    if (!gui.Started()) return false;
    const bool seen = Eventually([&] { return until(Log()); }, 30s);
    std::this_thread::sleep_for(settle);
    gui.Kill(SIGTERM);
    const auto code = gui.WaitFor(20s);
    if (!code) gui.Kill(SIGKILL);
    EXPECT_EQ(code, std::optional<int>(0));
    return seen;
  }

  IniFile Config() const {
    IniFile ini;
    ini.Load((client_ / "config.ini").string());
    return ini;
  }

  fs::path dir_, client_;
};

TEST_F(PauseRestart, PauseHoldsAcrossRestartsUntilResumed) {
  if (::access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset is missing";
  WriteConfig("[Preferences]\nPaused=1\nPausedUntil=0\nCpuLimit=90\n");
  const std::string paused = "Computing paused.";
  const std::string slaveReady = "Compute process initialized.";
  const std::string began = "Computation started.";

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    // The slave is up and the slot's take-up timer (half a second) has long passed.
    ASSERT_TRUE(RunUntil(
        [&](const std::string& log) { return Occurrences(log, slaveReady) == run; }, 1500ms));
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, paused), run);
    EXPECT_EQ(Occurrences(log, began), 0) << log;
    // The client rewrote config.ini and kept the pause with every other preference.
    const IniFile ini = Config();
    EXPECT_EQ(ini.GetInt(u"Preferences", u"Paused", -1), 1);
    EXPECT_EQ(ini.GetInt(u"Preferences", u"CpuLimit", -1), 90);
    EXPECT_EQ(ini.GetInt(u"Preferences", u"IdleOnly", -1), 0);
    EXPECT_EQ(ini.GetString(u"User", u"Name"), u"tester");
  }

  // Resumed (as the window's Resume writes it): the next start computes.
  WriteConfig("[Preferences]\nPaused=0\nPausedUntil=0\nCpuLimit=90\n");
  ASSERT_TRUE(RunUntil([&](const std::string& log) { return Occurrences(log, began) == 1; }));
  EXPECT_EQ(Config().GetInt(u"Preferences", u"Paused", -1), 0);
}

}  // namespace
}  // namespace velmorant::testing
