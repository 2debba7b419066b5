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

unsigned Seed() {
  if (const char* fixed = std::getenv("VELMORANT_FAULT_SEED")) return std::stoul(fixed);
  return std::random_device{}();
}

TEST(ClientKill, EveryUnitIsUploadedOnceAcrossRandomKills) {
  BecomeSubreaper();
  TempDir root;
  Computation run;
  // Prime counts of two seconds or so per unit: kills land while slaves compute, while
  // results go up and new units come down, and while the client starts.
  run.param = 0;
  run.units = 20;
  run.width = 3000000000;
  run.start = 1000000000;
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

  const unsigned seed = Seed();
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("VELMORANT_FAULT_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> lifeMs(2000, 4000);

  int kills = 0, killedWhileComputing = 0;
  const auto end = std::chrono::steady_clock::now() + 150s;
  while (kills < 20 && std::chrono::steady_clock::now() < end) {
    ClientProcess client(dir, root / "session", root / "client.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(lifeMs(random)));
    ASSERT_TRUE(client.Alive()) << ReadFile(root / "client.out");
    if (!client.Slaves().empty()) ++killedWhileComputing;
    client.Kill();
    ++kills;
  }
  const std::int64_t doneAtLastKill = store.DoneCount();

  // A last run, left alone, finishes whatever is left.
  ClientProcess last(dir, root / "session", root / "client.out");
  EXPECT_TRUE(WaitFor([&] { return store.DoneCount() == run.units; }, 80s, 200ms))
      << store.DoneCount() << " of " << run.units << " done\n"
      << dir.Diagnostics() << "--- directory " << root.path();
  last.Kill();
  server.Stop();

  EXPECT_GE(kills, 20);
  EXPECT_LT(doneAtLastKill, run.units) << "the kills came after the work was done";
  EXPECT_GT(killedWhileComputing, 0);
  EXPECT_EQ(CheckEverythingUploadedOnce(store, run), "");
  std::printf("kills survived: %d (%d with slaves running); units done before the last run: %lld\n",
              kills, killedWhileComputing, static_cast<long long>(doneAtLastKill));
}

}  // namespace
}  // namespace velmorant::fault
