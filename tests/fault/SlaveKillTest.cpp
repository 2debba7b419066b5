// Compute slaves are killed at random moments while they work: the client starts
// them again and every unit still ends with its exact result.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <thread>

#include "fault/FaultHarness.h"

namespace velmorant::fault {
namespace {

using namespace std::chrono_literals;

// The reference that every exactness check below rests on, against known values.
TEST(ExpectedResult, MatchesKnownPrimeSums) {
  struct Case {
    std::int64_t param, from, to;
    std::uint64_t high, mid, low;
    std::int64_t opn;
  };
  const Case cases[] = {
      {0, 0, 100, 0, 0, 25, 25},                     // param 0 counts the primes
      {1, 0, 100, 0, 0, 1060, 25},                   // 2 + 3 + ... + 97
      {1, 2, 3, 0, 0, 2, 1},                         // From counts, To does not
      {1, 3, 3, 0, 0, 0, 0},                         // an empty range
      {1, 0, 1000000, 0, 0, 37550402023ULL, 78498},  // below 10^6
      {2, 0, 100, 0, 0, 65796, 25},                  // squares below 100
      // (2^32 - 5)^3 = 2^96 - 15 * 2^64 + 75 * 2^32 - 125: a cube beyond 64 bits
      {3, 4294967291, 4294967292, 0, 0xFFFFFFF1ULL, 0x4AFFFFFF83ULL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.param << " " << c.from << " " << c.to);
    const ExpectedResult r = ComputeExpected(c.param, c.from, c.to);
    EXPECT_EQ(r.high, c.high);
    EXPECT_EQ(r.mid, c.mid);
    EXPECT_EQ(r.low, c.low);
    EXPECT_EQ(r.opn, c.opn);
  }
}

TEST(SlaveKill, EveryUnitFinishesExactlyAcrossRandomSlaveKills) {
  BecomeSubreaper();
  TempDir root;
  Computation run;
  // Squares, so that the sums run into the second word; units of two seconds or so,
  // so that most kills land in the middle of one.
  run.param = 2;
  run.units = 20;
  run.width = 400000000;
  run.start = 1000000000;
  run.expireSeconds = 30;
  ServerProcess server(root.path(), run);
  const Account account{"slavekiller", "pw12345"};
  ASSERT_TRUE(RegisterUser(server.port(), account.name, account.password));
  ClientDirectory dir(root / "client", server.address(), account);
  StoreView store(server.database());

  const unsigned seed = FaultSeed();
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("VELMORANT_FAULT_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pauseMs(200, 800);

  ClientProcess client(dir, root / "session", root / "client.out");
  int kills = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (kills < 15 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
    ASSERT_TRUE(client.Alive()) << ReadFile(root / "client.out") << dir.Diagnostics();
    const std::vector<pid_t> slaves = client.Slaves();
    if (slaves.empty()) continue;
    const pid_t victim =
        slaves[std::uniform_int_distribution<std::size_t>(0, slaves.size() - 1)(random)];
    if (::kill(victim, SIGKILL) == 0) ++kills;
  }
  const std::int64_t doneAtLastKill = store.DoneCount();

  EXPECT_TRUE(WaitFor([&] { return store.DoneCount() == run.units; }, 60s, 200ms))
      << store.DoneCount() << " of " << run.units << " done\n"
      << dir.Diagnostics();
  EXPECT_TRUE(client.Alive());
  client.Kill();
  server.Stop();

  EXPECT_GE(kills, 15);
  EXPECT_LT(doneAtLastKill, run.units) << "the kills came after the work was done";
  EXPECT_EQ(CheckEverythingUploadedOnce(store, run), "");
  std::printf("slaves killed: %d; units done at the last kill: %lld of %lld\n", kills,
              static_cast<long long>(doneAtLastKill), static_cast<long long>(run.units));
}

}  // namespace
}  // namespace velmorant::fault
