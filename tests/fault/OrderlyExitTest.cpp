// The real client ended with SIGTERM while two slots compute: an orderly end, with no
// error in the log, every slot's position in the cache, and Enable kept for the next
// start.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "fault/FaultHarness.h"

namespace velmorant::fault {
namespace {

using namespace std::chrono_literals;

struct SlaveSeen {
  std::int64_t from = -1;
  std::int64_t lastRefresh = -1;
  int refreshes = 0;
};

// What each fake slave noted: the unit it was given and the positions it reported.
std::map<std::string, SlaveSeen> ReadNotes(const std::string& path) {
  std::map<std::string, SlaveSeen> seen;
  std::istringstream notes(ReadFile(path));
  std::string line;
  while (std::getline(notes, line)) {
    const std::string pid = line.substr(0, line.find(' '));
    if (const auto at = line.find(" unit from="); at != std::string::npos) {
      seen[pid] = SlaveSeen{std::stoll(line.substr(at + 11)), -1, 0};
    } else if (const auto at = line.find(" progress cur="); at != std::string::npos) {
      seen[pid].lastRefresh = std::stoll(line.substr(at + 14));
      ++seen[pid].refreshes;
    }
  }
  return seen;
}

TEST(OrderlyExit, SigtermKeepsEverySlotsPositionAndLogsNoError) {
  BecomeSubreaper();
  TempDir root;
  Computation run;
  run.units = 6;
  run.width = 1'000'000'000'000;
  run.expireSeconds = 3600;
  ServerProcess server(root.path(), run);
  const Account account{"exituser", "pw12345"};
  ASSERT_TRUE(RegisterUser(server.port(), account.name, account.password));
  ClientDirectory dir(root / "client", server.address(), account);
  // A slave that reports its position often, checkpoints only when it is stopped, and
  // sends that checkpoint just before its answer, as the real one does.
  std::filesystem::copy_file(VELMORANT_TESTS_BIN_DIR "/fake_slave", dir.core(),
                             std::filesystem::copy_options::overwrite_existing);
  WriteFile(dir / "fake-slave.conf",
            "steps=10000000\nstep_ms=20\nsave_every=100000000\nstop_save_first=1\n");

  ClientProcess client(dir, root / "session", root / "client.out");
  auto computing = [&] {
    int slaves = 0;
    for (const auto& [pid, s] : ReadNotes(dir / "slave-notes.txt"))
      slaves += s.from >= 0 && s.refreshes >= 5;
    return slaves;
  };
  ASSERT_TRUE(WaitFor([&] { return computing() == 2; }, 60s, 50ms))
      << dir.Diagnostics() << ReadFile(root / "client.out");
  const std::vector<pid_t> slaves = client.Slaves();

  ASSERT_EQ(::kill(client.pid(), SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return !client.Alive(); }, 20s, 20ms)) << dir.Diagnostics();
  for (pid_t slave : slaves) EXPECT_TRUE(WaitGone(slave, 10s));

  const std::string log = ReadFile(dir / "GUILog.txt");
  EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
  const CacheContent cache = ReadCacheFile(dir / "cache.txt");
  ASSERT_TRUE(cache.ok) << dir.Diagnostics();
  int checked = 0;
  for (const auto& [pid, s] : ReadNotes(dir / "slave-notes.txt")) {
    if (s.from < 0) continue;
    SCOPED_TRACE("slave " + pid);
    bool found = false;
    for (const CacheRecord& r : cache.records) {
      if (r.from != s.from) continue;
      found = true;
      // The position at the end is the last one reported or a later one.
      EXPECT_GE(r.current, s.lastRefresh) << dir.Diagnostics();
      EXPECT_GT(r.current, r.from);
    }
    EXPECT_TRUE(found) << dir.Diagnostics();
    ++checked;
  }
  EXPECT_EQ(checked, 2);
  // Both slots were computing: the next start resumes both.
  const std::string config = ReadFile(dir / "config.ini");
  EXPECT_NE(config.find("[P0]\nInit=1\nEnable=1\n"), std::string::npos) << config;
  EXPECT_NE(config.find("[P1]\nInit=1\nEnable=1\n"), std::string::npos) << config;
  server.Stop();
}

}  // namespace
}  // namespace velmorant::fault
