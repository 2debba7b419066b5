// The real client executable computes the work units of its cache on two slots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <primesieve.hpp>
#include <sstream>

#include "ChildProcess.h"
#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"

using namespace velmorant;
using velmorant::testing::ChildProcess;
using velmorant::testing::Eventually;
using velmorant::testing::FirstProcessors;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Unit {
  std::string id;
  std::int64_t from, to;
  std::int64_t count = 0, sum = 0;  // over the primes p with from <= p < to
};

struct Record {
  std::int64_t current = 0, high = 0, mid = 0, low = 0, opn = 0;
  int state = 0;
};

std::map<std::string, Record> ReadCache(const fs::path& file) {
  std::map<std::string, Record> records;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
    if (f.size() != 15) continue;
    Record r;
    r.current = std::stoll(f[3]);
    r.high = std::stoll(f[5]);
    r.mid = std::stoll(f[6]);
    r.low = std::stoll(f[7]);
    r.opn = std::stoll(f[9]);
    r.state = std::stoi(f[14]);
    records[f[0]] = r;
  }
  return records;
}

}  // namespace

TEST(ClientRun, ComputesEveryCachedUnitOnTwoSlotsWithExactResults) {
  if (::access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset is missing";
  const fs::path dir = fs::temp_directory_path() / ("vm-clientrun-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (const char* sub : {"client", "home", "config", "session"}) fs::create_directories(dir / sub);
  fs::permissions(dir / "session", fs::perms::owner_all);
  const fs::path client = dir / "client";
  for (const char* file : {"Velmorant GUI", "Velmorant Core", "language.ini", "country.ini"})
    fs::copy_file(fs::path(VELMORANT_BIN_DIR) / file, client / file);

  // Wide enough that one slot cannot finish them all before the other takes its first,
  // now that a slot takes its next unit the moment one finishes.
  std::vector<Unit> units{{"run-a", 2, 300'000'000},
                          {"run-b", 300'000'000, 600'000'000},
                          {"run-c", 600'000'000, 900'000'000}};
  for (Unit& u : units) {
    primesieve::iterator it(static_cast<std::uint64_t>(u.from));
    for (std::uint64_t p = it.next_prime(); p < static_cast<std::uint64_t>(u.to);
         p = it.next_prime()) {
      ++u.count;
      u.sum += static_cast<std::int64_t>(p);
    }
  }

  // The cache file is written by the client's own code, as a download would leave it.
  ResetClientStateForTests();
  Client().CachePath.Set(U16((client / "cache.txt").string()));
  for (const Unit& u : units)
    ASSERT_EQ(AddWU(u.id.c_str(), 1, u.from, u.from, u.to, 0, 0, 0, 0, 0, "2030-01-01 00:00:00"),
              0);
  ASSERT_EQ(SaveCache(), 0);
  std::ofstream(client / "config.ini")
      << "[System]\nServer=127.0.0.1:1\nCanDownload=0\n[User]\nName=tester\n"
         "[P0]\nInit=1\nEnable=1\n[P1]\nInit=1\nEnable=1\n";

  ChildProcess gui(
      {"/usr/bin/taskset", "-c", FirstProcessors(2), (client / "Velmorant GUI").string(), "/hide"},
      (dir / "client.out").string(), client.string(),
      {{"XDG_RUNTIME_DIR", (dir / "session").string()},
       {"XDG_CONFIG_HOME", (dir / "config").string()},
       {"HOME", (dir / "home").string()},
       {"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(gui.Started());
  const bool finished = Eventually(
      [&] {
        auto records = ReadCache(client / "cache.txt");
        int done = 0;
        for (const Unit& u : units)
          done += records.count(u.id) && records[u.id].state == WU_FINISHED;
        return done == 3;
      },
      120s);
  // A signal to end is an orderly end, like "Exit" in the tray menu.
  gui.Kill(SIGTERM);
  const auto exitCode = gui.WaitFor(20s);
  if (!exitCode) gui.Kill(SIGKILL);
  ASSERT_TRUE(finished) << "not every unit finished";
  EXPECT_EQ(exitCode, std::optional<int>(0));

  auto records = ReadCache(client / "cache.txt");
  for (const Unit& u : units) {
    const Record& r = records[u.id];
    EXPECT_EQ(r.current, u.to) << u.id;
    EXPECT_EQ(r.opn, u.count) << u.id;
    EXPECT_EQ(r.low, u.sum) << u.id;
    EXPECT_EQ(r.mid, 0) << u.id;
    EXPECT_EQ(r.high, 0) << u.id;
  }
  // Both slots took part, and the pages were told of the progress they showed.
  std::ifstream log(client / "GUILog.txt");
  std::stringstream text;
  text << log.rdbuf();
  // Each slot found a unit at its first assignment, so each completed one.
  EXPECT_NE(text.str().find("[P0]Work unit completed."), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("[P1]Work unit completed."), std::string::npos) << text.str();
  fs::remove_all(dir);
}
