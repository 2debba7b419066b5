// The client is killed with SIGKILL at random moments while it works through a run of
// work units and is started again each time: no unit is lost, each is accepted once,
// and the credit adds up.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "fault/FaultHarness.h"

namespace velmorant::fault {
namespace {

using namespace std::chrono_literals;

TEST(ClientKill, EveryUnitIsUploadedOnceAcrossRandomKills) {
  BecomeSubreaper();
  TempDir root;
  Computation run;
  // Prime counts of a second or so per unit. Half of the kills come at a random time
  // after the start (while the client starts, downloads or computes), the other half
  // just after the server has taken a result (while the client removes it, saves its
  // cache, uploads the next one or begins a new unit), so that both kinds of moment
  // are met however fast this machine computes.
  run.param = 0;
  run.units = 40;
  run.start = 1000000000;
  run.width = WidthTakingAbout(1.0, run.start);
  // Units held by a killed client come back to the next download after this long.
  // It stays well above the time a unit waits in a live client's cache: a unit handed
  // out again while the client still holds it ends that download pass, and with
  // nothing left to compute the client would only ask again much later.
  run.expireSeconds = 30;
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
  const auto end = std::chrono::steady_clock::now() + 160s;
  while (kills < 20 && std::chrono::steady_clock::now() < end) {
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

  // A last run finishes whatever is left. A unit that a killed client had taken
  // without saving it comes back from the server only once its time there has run
  // out; a client whose cache has run dry meanwhile asks again only at its next start
  // (or twenty minutes later), so an idle client with work still due is started anew.
  int idleRestarts = 0;
  const auto finalEnd = std::chrono::steady_clock::now() + 90s;
  while (store.DoneCount() < run.units && std::chrono::steady_clock::now() < finalEnd) {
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
    if (store.DoneCount() < run.units) ++idleRestarts;
  }
  EXPECT_EQ(store.DoneCount(), run.units) << store.DoneCount() << " of " << run.units << " done\n"
                                          << dir.Diagnostics() << "--- directory " << root.path();
  server.Stop();

  EXPECT_GE(kills, 20);
  EXPECT_LT(doneAtLastKill, run.units) << "the kills came after the work was done";
  EXPECT_GT(killedWhileComputing, 0);
  EXPECT_GT(killedAfterUpload, 0);
  EXPECT_EQ(CheckEverythingUploadedOnce(store, run), "");
  std::printf(
      "units of %lld; kills survived: %d (%d with slaves running, %d just after an upload); "
      "units done before the last run: %lld; restarts of an idle client: %d\n",
      static_cast<long long>(run.width), kills, killedWhileComputing, killedAfterUpload,
      static_cast<long long>(doneAtLastKill), idleRestarts);
}

}  // namespace
}  // namespace velmorant::fault
