// One suite for the store, run on both engines: a SQLite file and a PostgreSQL
// database of the test's own server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "PasswordHash.h"
#include "PostgresInstance.h"
#include "ProjectStore.h"
#include "ServerTestSupport.h"
#include "Verifier.h"

using namespace velmorant::server;
namespace fs = std::filesystem;

namespace {

// Runs each test once per engine name. The location stays the same for the whole test, so a test
// can close the store and open it again on the same data. Time comes from now_, which is handed to
// the store on each call; adding to it makes lifetimes run out without waiting.
class StoreSuite : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    computation_.param = 1;
    computation_.start = 1000;
    // The expected credits of 200 per unit below equal this width, and the steps of 3601 seconds
    // follow from the lifetime of one hour.
    computation_.width = 200;
    computation_.units = 20;
    computation_.lifetimeHours = 1;
    if (GetParam() == "postgresql") {
      auto& pg = velmorant::test::PostgresInstance::Shared();
      // Skipping in SetUp also keeps the test body from running, while TearDown still runs and
      // finds dir_ empty.
      if (!pg.Available()) GTEST_SKIP() << pg.Problem();
      location_ = pg.NewDatabase();
    } else {
      // The process id keeps parallel test processes apart and the serial number keeps tests
      // within one process apart. A directory left by an earlier process with the same id is
      // cleared first.
      dir_ = fs::temp_directory_path() /
             ("vm-store-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      location_ = (dir_ / "store.db").string();
    }
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::unique_ptr<ProjectStore> Open(ValidationPolicy policy = {}) {
    // A policy that leaves verifyShare at its default gets 0 instead, so a test that wants the
    // server's own computation must ask for it with a different value.
    policy.verifyShare =
        policy.verifyShare == ValidationPolicy{}.verifyShare ? 0 : policy.verifyShare;
    return std::make_unique<ProjectStore>(location_, computation_, policy);
  }
  void AddUsers(ProjectStore& s, std::initializer_list<const char*> names) {
    // ASSERT_TRUE leaves only this helper, not the calling test, which goes on after a failure
    // with the remaining users not added.
    for (const char* n : names) ASSERT_TRUE(s.AddUser(n, "pw", "e@x", "DE")) << n;
  }
  HandedOut Take(ProjectStore& s, const std::string& user) {
    auto a = s.HandOut(user, now_);
    // A wrong kind is reported but does not stop the test; the unit is then returned as it came.
    EXPECT_EQ(a.kind, HandOutAnswer::Kind::Unit) << user;
    return a.unit;
  }
  static UploadResult Truth(const HandedOut& u) { return TrueResult(u.param, u.from, u.to); }
  // Passes every plain check, and is still wrong.
  static UploadResult Plausible(const HandedOut& u) {
    UploadResult r = Truth(u);
    // Count and CPU time stay true, so only a comparison with another result for the same unit can
    // show the error.
    r.low += 2;
    return r;
  }
  std::int64_t Credit(ProjectStore& s, const std::string& user) {
    // An unknown user reads as -1, so a missing account cannot pass for one with zero credit.
    return s.GetAccount(user).value_or(Account{-1, 0, 0}).credit;
  }

  static inline int serial_ = 0;
  fs::path dir_;
  std::string location_;
  Computation computation_;
  std::int64_t now_ = 1'000'000;
};

}  // namespace

TEST_P(StoreSuite, OnlyTheUserAUnitWasHandedToCanUploadIt) {
  auto s = Open();
  AddUsers(*s, {"alice", "bobby"});
  HandedOut unit = Take(*s, "alice");
  // The failed attempt must leave alice's hold intact, because her own upload of the same unit
  // follows and has to be accepted.
  EXPECT_EQ(s->Upload("bobby", unit.id, Truth(unit), now_), UploadOutcome::NotYours);
  EXPECT_EQ(s->Upload("alice", unit.id, Truth(unit), now_), UploadOutcome::Accepted);
  EXPECT_EQ(s->Upload("alice", unit.id, Truth(unit), now_), UploadOutcome::AlreadyUploaded);
  EXPECT_EQ(s->Upload("alice", "vm-none", Truth(unit), now_), UploadOutcome::Unknown);
  EXPECT_EQ(Credit(*s, "alice"), 200);
  EXPECT_EQ(Credit(*s, "bobby"), 0);

  // A holder whose lifetime ran out while another user completed the unit is told it
  // was uploaded before, and earns nothing; the late hold no longer counts.
  HandedOut late = Take(*s, "alice");
  // One second past the lifetime of 3600, so the unit is free for bobby.
  now_ += 3601;
  EXPECT_EQ(Take(*s, "bobby").id, late.id);
  EXPECT_EQ(s->Upload("bobby", late.id, Truth(late), now_), UploadOutcome::Accepted);
  EXPECT_EQ(s->Upload("alice", late.id, Truth(late), now_), UploadOutcome::AlreadyUploaded);
  EXPECT_EQ(Credit(*s, "alice"), 200);
  EXPECT_EQ(Credit(*s, "bobby"), 200);
  // Only the first unit counts: neither the repeated upload nor the late one raises the number.
  EXPECT_EQ(s->GetAccount("alice")->uploads, 1);
}

TEST_P(StoreSuite, ResultsThatFailThePlainChecksAreRefusedAndTheUnitGoesOutAgain) {
  auto s = Open();
  AddUsers(*s, {"alice", "bobby"});
  // Each case starts from the true result and spoils what its label names, so the refusal can be
  // put down to that. The count of 103 is impossible because 200 consecutive numbers hold only 100
  // odd ones.
  struct Case {
    const char* what;
    void (*forge)(UploadResult&);
  } cases[] = {
      {"negative count", [](UploadResult& r) { r.opn = -999; }},
      {"negative CPU time", [](UploadResult& r) { r.cpuTime = -1; }},
      {"more primes than the range holds", [](UploadResult& r) { r.opn = 103; }},
      {"top word set for the first power", [](UploadResult& r) { r.high = 1; }},
      {"sum below count times from", [](UploadResult& r) { r.low = 5, r.mid = 0; }},
      {"no primes but a sum", [](UploadResult& r) { r.opn = 0; }},
  };
  std::vector<std::string> refused;
  for (const Case& c : cases) {
    HandedOut unit = Take(*s, "alice");
    UploadResult r = Truth(unit);
    c.forge(r);
    EXPECT_EQ(s->Upload("alice", unit.id, r, now_), UploadOutcome::Refused) << c.what;
    // Kept in order of refusal, so that front() is the unit refused first, the one bobby has to
    // get.
    refused.push_back(unit.id);
  }
  HandedOut honest = Take(*s, "alice");
  EXPECT_EQ(s->Upload("alice", honest.id, Truth(honest), now_), UploadOutcome::Accepted);
  EXPECT_EQ(Credit(*s, "alice"), 200);
  // The refused units need a result still; they go to another user first.
  EXPECT_EQ(Take(*s, "bobby").id, refused.front());
}

TEST_P(StoreSuite, AQuorumOfAgreeingResultsEarnsCreditAndADisagreementSendsTheUnitOutAgain) {
  ValidationPolicy policy;
  policy.quorum = 2;
  auto s = Open(policy);
  AddUsers(*s, {"alice", "bobby", "carol"});
  HandedOut first = Take(*s, "alice");
  EXPECT_EQ(Take(*s, "bobby").id, first.id);  // the same unit, to a second user
  HandedOut second = Take(*s, "carol");       // two hold the first: carol gets another
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(s->Upload("alice", first.id, Truth(first), now_), UploadOutcome::Accepted);
  // With one of two results in, alice's 200 shows up only as pending; bobby's matching result then
  // pays both and brings pending back to 0.
  EXPECT_EQ(Credit(*s, "alice"), 0);
  EXPECT_EQ(s->Figures(10, now_).pendingCredit, 200);
  EXPECT_EQ(s->Upload("bobby", first.id, Truth(first), now_), UploadOutcome::Accepted);
  EXPECT_EQ(Credit(*s, "alice"), 200);
  EXPECT_EQ(Credit(*s, "bobby"), 200);
  EXPECT_EQ(s->Figures(10, now_).pendingCredit, 0);

  // carol and alice disagree on the second unit: no credit, and it goes to bobby.
  EXPECT_EQ(Take(*s, "alice").id, second.id);
  EXPECT_EQ(s->Upload("carol", second.id, Truth(second), now_), UploadOutcome::Accepted);
  // Accepted says only that the result was taken in. The disagreement shows in carol's credit,
  // which stays at 0.
  EXPECT_EQ(s->Upload("alice", second.id, Plausible(second), now_), UploadOutcome::Accepted);
  EXPECT_EQ(Credit(*s, "carol"), 0);
  // bobby is the one user who has not had this unit, and his result makes it two against one.
  EXPECT_EQ(Take(*s, "bobby").id, second.id);
  EXPECT_EQ(s->Upload("bobby", second.id, Truth(second), now_), UploadOutcome::Accepted);
  EXPECT_EQ(Credit(*s, "carol"), 200);
  EXPECT_EQ(Credit(*s, "bobby"), 400);
  EXPECT_EQ(Credit(*s, "alice"), 200);
  // The sum of 800 is two credited results of 200 for each of two units: alice and bobby for the
  // first, carol and bobby for the second. The rejected result is alice's.
  ProjectFigures f = s->Figures(10, now_);
  EXPECT_EQ(f.unitsDone, 2);
  EXPECT_EQ(f.resultsRejected, 1);
  EXPECT_EQ(f.credit, 800);
  ASSERT_EQ(f.top.size(), 3u);
  // Only the first place is checked, since alice and carol are level at 200 behind bobby's 400.
  EXPECT_EQ(f.top[0].name, "bobby");
}

TEST_P(StoreSuite, AUserHoldsAtMostTheSetNumberOfUnitsInProgress) {
  ValidationPolicy policy;
  policy.maxInProgress = 3;
  auto s = Open(policy);
  AddUsers(*s, {"alice", "bobby"});
  std::vector<HandedOut> held;
  for (int i = 0; i < 3; ++i) held.push_back(Take(*s, "alice"));
  EXPECT_EQ(s->HandOut("alice", now_).kind, HandOutAnswer::Kind::LimitReached);
  // The limit is counted per user: alice's three units do not hold bobby back.
  EXPECT_EQ(s->HandOut("bobby", now_).kind, HandOutAnswer::Kind::Unit);
  EXPECT_EQ(s->Upload("alice", held[0].id, Truth(held[0]), now_), UploadOutcome::Accepted);
  // The upload brought alice from three units to two, so one more fits and she is at the limit
  // again.
  EXPECT_EQ(s->HandOut("alice", now_).kind, HandOutAnswer::Kind::Unit);
  // Units whose lifetime ran out no longer count.
  now_ += 3601;
  // All of alice's holds were given out at the same now_, so they lapse together and three new
  // ones fit.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s->HandOut("alice", now_).kind, HandOutAnswer::Kind::Unit);
}

TEST_P(StoreSuite, TheServersOwnComputationTakesCreditFromAWrongResult) {
  ValidationPolicy policy;
  // Differs from the default, so Open passes it on instead of setting it to 0.
  policy.verifyShare = 100;
  auto s = Open(policy);
  AddUsers(*s, {"alice", "bobby"});
  HandedOut forged = Take(*s, "alice");
  HandedOut honest = Take(*s, "bobby");
  EXPECT_EQ(s->Upload("alice", forged.id, Plausible(forged), now_), UploadOutcome::Accepted);
  EXPECT_EQ(s->Upload("bobby", honest.id, Truth(honest), now_), UploadOutcome::Accepted);
  // The wrong result is credited at first; it is the verifier's run below that takes the 200 back.
  EXPECT_EQ(Credit(*s, "alice"), 200);
  Verifier verifier(*s);
  // Both units are recomputed, the honest one too, whose credit must survive the comparison.
  EXPECT_EQ(verifier.RunPending(), 2);
  EXPECT_EQ(Credit(*s, "alice"), 0);
  EXPECT_EQ(Credit(*s, "bobby"), 200);
  EXPECT_EQ(s->Figures(10, now_).resultsRejected, 1);
  EXPECT_EQ(verifier.RunPending(), 0);  // each unit is recomputed once
}

TEST_P(StoreSuite, NamesThatDifferOnlyInCaseAreOneNameAndOldHashesAreUpgraded) {
  auto s = Open();
  EXPECT_TRUE(s->AddUser("Alice", "pw", "e", "DE"));
  for (const char* twin : {"alice", "ALICE", "Alice"})
    EXPECT_FALSE(s->AddUser(twin, "pw", "e", "DE")) << twin;
  // Folding has to reach beyond ASCII: Ë and ë count as the same letter.
  EXPECT_TRUE(s->AddUser("Zoë", "pw", "e", "DE"));
  EXPECT_FALSE(s->AddUser("ZOË", "pw", "e", "DE"));
  EXPECT_FALSE(s->CheckLogin("alice", "pw"));  // logins keep the registered spelling
  // The store is closed before its row is changed directly, and opened again afterwards to work on
  // what is really stored.
  s.reset();

  // A store written by an older server holds iterated SHA-256 hashes.
  {
    // The inner scope ends the session and the engine before the store is opened again.
    auto engine = OpenStoreEngine(location_);
    auto session = engine->Acquire();
    session->Query("UPDATE users SET pwhash = ? WHERE name = ?",
                   {LegacyHashPassword("old secret"), std::string("Alice")});
  }
  // Reads the hash through an engine of its own, so the checks see what is in the database and not
  // what the store may hold in memory.
  auto stored = [&] {
    auto engine = OpenStoreEngine(location_);
    auto session = engine->Acquire();
    return session->Query("SELECT pwhash FROM users WHERE name = ?", {std::string("Alice")})
        .at(0)
        .Text(0);
  };
  // Makes sure the old format is really in place; without it the upgrade checks below would prove
  // nothing.
  ASSERT_EQ(stored().rfind("sha256$", 0), 0u);
  s = Open();
  // A failed login must not touch the hash. Only a successful one can upgrade it, because the
  // plain password, needed for the new hash, is known to be right only then.
  EXPECT_FALSE(s->CheckLogin("Alice", "pw"));
  EXPECT_EQ(stored().rfind("sha256$", 0), 0u);
  EXPECT_TRUE(s->CheckLogin("Alice", "old secret"));
  EXPECT_EQ(stored().rfind("pbkdf2-sha256$", 0), 0u);
  s.reset();
  // A fresh store shows that the upgraded hash works for the right password and still rejects one
  // that differs in a single letter's case.
  s = Open();
  EXPECT_TRUE(s->CheckLogin("Alice", "old secret"));
  EXPECT_FALSE(s->CheckLogin("Alice", "old secreT"));
}

// The value doubles as the test name's suffix, so it may hold only letters, digits and
// underscores. Any value other than "postgresql" takes the SQLite branch in SetUp.
INSTANTIATE_TEST_SUITE_P(Engines, StoreSuite, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });
