// Two server processes on one PostgreSQL database, side by side under the load
// benchmark's clients: a unit never goes out beyond its quorum, and credit adds up.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "LoadClients.h"
#include "PostgresInstance.h"
#include "ServerProcess.h"
#include "StoreEngine.h"

using velmorant::test::PostgresInstance;
using velmorant::test::ServerProcess;

TEST(TwoServers, ShareOneDatabaseWithoutHandingAUnitOutBeyondItsQuorum) {
  auto& pg = PostgresInstance::Shared();
  if (!pg.Available()) GTEST_SKIP() << pg.Problem();
  const std::string db = pg.NewDatabase();
  // Port 0 lets the system pick a free port, so both processes can start with the same options and
  // are told apart by port().
  const std::vector<std::string> options{"--listen", "127.0.0.1:0", "--db",           db,
                                         "--width",  "500",         "--units",        "40",
                                         "--quorum", "2",           "--verify-share", "50"};
  ServerProcess first(options), second(options);
  ASSERT_GT(first.port(), 0);
  ASSERT_GT(second.port(), 0);

  velmorant::test::LoadPlan plan;
  plan.clients = 12;
  plan.duration = std::chrono::seconds(20);  // a bound only: the 40 units run out first
  plan.ports = {first.port(), second.port()};
  velmorant::test::LoadFigures figures = velmorant::test::RunLoad(plan);
  EXPECT_EQ(figures.failures, 0);

  // A multiset keeps a second handout of a unit to the same user visible; a plain set would
  // swallow it.
  std::map<std::string, std::multiset<std::string>> holders;
  for (const auto& h : figures.handouts) holders[h.unit].insert(h.user);
  EXPECT_EQ(holders.size(), 40u);
  for (const auto& [unit, users] : holders) {
    EXPECT_LE(users.size(), 2u) << unit;
    // If one user got a unit twice, the set would be smaller than the multiset.
    EXPECT_EQ(std::set<std::string>(users.begin(), users.end()).size(), users.size()) << unit;
  }
  // Every unit handed out must also have come back and been accepted, by whichever server took it.
  EXPECT_EQ(figures.uploadsAccepted, static_cast<std::int64_t>(figures.handouts.size()));

  auto engine = velmorant::server::OpenStoreEngine(db);
  auto s = engine->Acquire();
  auto one = [&](const char* sql) { return s->Query(sql, {}).at(0).Int(0); };
  const std::int64_t credited = one("SELECT COUNT(*) FROM results WHERE status = 2");
  const std::int64_t pending = one("SELECT COUNT(*) FROM results WHERE status = 1");
  const std::int64_t done = one("SELECT COUNT(*) FROM workunits WHERE done = 1");
  // With a quorum of 2, each finished unit has exactly two credited results, neither one nor
  // three.
  EXPECT_EQ(credited, 2 * done);
  // Credited and pending results together must match the handouts, so no upload was lost or stored
  // twice.
  EXPECT_EQ(credited + pending, static_cast<std::int64_t>(figures.handouts.size()));
  // Each credited result is worth the width of 500: 40 finished units would give 80 results and
  // 40000 credit. COALESCE turns the NULL that SUM gives for no rows into 0.
  EXPECT_EQ(one("SELECT COALESCE(SUM(credit), 0) FROM users"), 500 * credited);
  EXPECT_EQ(one("SELECT COUNT(*) FROM results WHERE status > 2"), 0);  // all were honest
  EXPECT_GT(done, 0);
}
