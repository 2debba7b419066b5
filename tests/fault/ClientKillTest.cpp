// The client is killed with SIGKILL at random moments while it works through a run of
// work units and is started again each time: each unit is accepted once and the credit
// adds up. Units expire long after the run, so the server never makes good what a
// kill lost: the units it handed out that no client holds any more are counted. Such a
// loss can only come from a kill between the server's answer to a download and the
// save of the cache. VELMORANT_CLIENT_KILLS sets the number of kills (20 by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "fault/FaultHarness.h"

namespace velmorant::fault {
namespace {

using namespace std::chrono_literals;

int KillCount() {
  const char* text = std::getenv("VELMORANT_CLIENT_KILLS");
  const int kills = text != nullptr ? std::atoi(text) : 0;
  return kills > 0 ? kills : 20;
}

// Units handed out that are neither done nor held in the client's cache.
std::set<std::string> LostUnits(const StoreView& store, const std::string& cachePath) {
  std::set<std::string> held;
  for (const CacheRecord& r : ReadCacheFile(cachePath).records) held.insert(r.id);
  std::set<std::string> lost;
  for (const StoredUnit& u : store.Units())
    if (u.assigned && !u.done && held.count(u.id) == 0) lost.insert(u.id);
  return lost;
}

TEST(ClientKill, EveryUnitIsUploadedOnceAcrossRandomKills) {
  BecomeSubreaper();
  TempDir root;
  const int plannedKills = KillCount();
  Computation run;
  // Prime counts of a second or so per unit (a quarter of that for long runs). Half of
  // the kills come at a random time after the start (while the client starts,
  // downloads or computes), the other half just after the server has taken a result
  // (while the client removes it, saves its cache, uploads the next one or begins a
  // new unit), so that both kinds of moment are met however fast this machine computes.
  run.param = 0;
  run.units = std::max(40, 2 * plannedKills);
  run.start = 1000000000;
  run.width = WidthTakingAbout(plannedKills > 100 ? 0.25 : 1.0, run.start);
  // Long after the run: a unit the client lost is never handed out again, so the loss
  // shows instead of being made good.
  run.expireSeconds = 365 * 24 * 3600;
  ServerProcess server(root.path(), run);
  const Account account{"killeduser", "pw12345"};
  ASSERT_TRUE(RegisterUser(server.port(), account.name, account.password));
  ClientDirectory dir(root / "client", server.address(), account);
  StoreView store(server.database());

  const unsigned seed = FaultSeed();
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("VELMORANT_FAULT_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> lifeMs(500, 4000);
  std::uniform_int_distribution<int> afterUploadMs(0, 500);
  std::bernoulli_distribution waitForUpload(0.5);

  int kills = 0, killedWhileComputing = 0, killedAfterUpload = 0;
  const auto end = std::chrono::steady_clock::now() + plannedKills * 8s;
  while (kills < plannedKills && std::chrono::steady_clock::now() < end) {
    ClientProcess client(dir, root / "session", root / "client.out");
    if (waitForUpload(random)) {
      const std::int64_t done = store.DoneCount();
      if (WaitFor([&] { return store.DoneCount() > done; }, 10s, 20ms)) ++killedAfterUpload;
      std::this_thread::sleep_for(std::chrono::milliseconds(afterUploadMs(random)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(lifeMs(random)));
    }
    ASSERT_TRUE(client.Alive()) << ReadFile(root / "client.out");
    if (!client.Slaves().empty()) ++killedWhileComputing;
    client.Kill();
    ++kills;
  }
  const std::int64_t doneAtLastKill = store.DoneCount();

  // A last run finishes whatever the client still holds or the server still has to
  // hand out. A client whose cache has run dry asks again only at its next start (or
  // twenty minutes later), so an idle client with work still due is started anew.
  int idleRestarts = 0;
  std::set<std::string> lost;
  const auto finalEnd = std::chrono::steady_clock::now() + 90s + run.units * 1s;
  while (std::chrono::steady_clock::now() < finalEnd) {
    {
      ClientProcess last(dir, root / "session", root / "client.out");
      std::int64_t done = store.DoneCount();
      auto lastProgress = std::chrono::steady_clock::now();
      while (store.DoneCount() < run.units && std::chrono::steady_clock::now() < finalEnd) {
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(last.Alive()) << ReadFile(root / "client.out");
        if (store.DoneCount() != done) {
          done = store.DoneCount();
          lastProgress = std::chrono::steady_clock::now();
        }
        const bool cacheEmpty = ReadCacheFile(dir / "cache.txt").records.empty();
        if (cacheEmpty && std::chrono::steady_clock::now() - lastProgress > 8s) break;
      }
    }
    // The client has ended: what it does not hold now, it lost.
    lost = LostUnits(store, dir / "cache.txt");
    if (store.DoneCount() + static_cast<std::int64_t>(lost.size()) >= run.units) break;
    ++idleRestarts;
  }
  EXPECT_EQ(store.DoneCount() + static_cast<std::int64_t>(lost.size()), run.units)
      << store.DoneCount() << " of " << run.units << " done, " << lost.size() << " lost\n"
      << dir.Diagnostics() << "--- directory " << root.path();
  server.Stop();

  EXPECT_GE(kills, plannedKills);
  EXPECT_LT(doneAtLastKill, run.units) << "the kills came after the work was done";
  EXPECT_GT(killedWhileComputing, 0);
  EXPECT_GT(killedAfterUpload, 0);
  // Each kill can cost at most the one unit whose download answer had not been saved.
  EXPECT_LE(static_cast<int>(lost.size()), kills);
  EXPECT_EQ(CheckEverythingUploadedOnce(store, run, lost), "");
  RecordProperty("lost_units", std::to_string(lost.size()));
  std::printf(
      "units of %lld; kills survived: %d (%d with slaves running, %d just after an upload); "
      "units done before the last run: %lld of %lld; restarts of an idle client: %d; "
      "units handed out again because the client no longer held them: %zu\n",
      static_cast<long long>(run.width), kills, killedWhileComputing, killedAfterUpload,
      static_cast<long long>(doneAtLastKill), static_cast<long long>(run.units), idleRestarts,
      lost.size());
}

}  // namespace
}  // namespace velmorant::fault
