// Two clients in two directories on one machine, for two users, on the same two
// processors: both compute side by side, and neither touches the other's files.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "app/ChildProcess.h"
#include "fault/FaultHarness.h"

namespace velmorant::fault {
namespace {

using namespace std::chrono_literals;

// Every path that a process has open, runs from or works in.
std::vector<std::string> PathsOf(pid_t pid) {
  // The program's own path is read first, so it comes first in the result whenever that link can
  // be read; the caller compares paths.front() with the slave program. Links that cannot be read
  // are left out, so a process that has ended gives an empty list.
  std::vector<std::string> paths;
  const std::string proc = "/proc/" + std::to_string(pid);
  char buffer[4096];
  auto add = [&](const std::string& link) {
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (n > 0) paths.emplace_back(buffer, static_cast<std::size_t>(n));
  };
  add(proc + "/exe");
  add(proc + "/cwd");
  if (DIR* fds = ::opendir((proc + "/fd").c_str())) {
    // The names "." and ".." are no descriptors, hence the test of the first character. Sockets
    // and pipes give texts such as "socket:[123]", which match no directory.
    while (dirent* entry = ::readdir(fds))
      if (entry->d_name[0] != '.') add(proc + "/fd/" + entry->d_name);
    ::closedir(fds);
  }
  return paths;
}

using velmorant::testing::Processors;
using velmorant::testing::ProcessorsOf;

// What the slaves of the two slots run on: slot n computes on the n-th processor that
// the clients may run on.
std::set<Processors> ExpectedSlaveProcessors() {
  // With processors 2 and 5 this gives {{2}, {5}}: one set of a single processor per slot, not one
  // set of two.
  const Processors clients = velmorant::testing::FirstProcessorSet(2);
  std::set<Processors> expected;
  for (int processor : clients) expected.insert(Processors{processor});
  return expected;
}

std::set<std::string> CachedIds(const ClientDirectory& dir) {
  std::set<std::string> ids;
  for (const CacheRecord& r : ReadCacheFile(dir / "cache.txt").records) ids.insert(r.id);
  return ids;
}

// Samples both clients about every 200 ms until all units are done or 90 s have passed, then
// checks from the store that both users contributed.
TEST(TwoClients, ShareTheProcessorsWithoutTouchingEachOthersFiles) {
  BecomeSubreaper();
  TempDir root;
  Computation run;
  run.param = 0;
  run.units = 20;
  run.width = 2000000000;
  run.start = 1000000000;
  run.expireSeconds = 600;
  ServerProcess server(root.path(), run);
  const Account alice{"alice", "pw-alice"}, bob{"bob", "pw-bob"};
  ASSERT_TRUE(RegisterUser(server.port(), alice.name, alice.password));
  ASSERT_TRUE(RegisterUser(server.port(), bob.name, bob.password));
  // Two directories and two login sessions: the session lock of one is not the other's.
  ClientDirectory dirA(root / "alice", server.address(), alice, 3, 1);
  ClientDirectory dirB(root / "bob", server.address(), bob, 3, 1);
  StoreView store(server.database());

  ClientProcess a(dirA, root / "session-alice", root / "alice.out");
  ClientProcess b(dirB, root / "session-bob", root / "bob.out");
  struct Side {
    ClientProcess& client;
    const ClientDirectory& own;
    const ClientDirectory& other;
  };
  // Each side names the other's directory too, so that one loop body checks both directions.
  const Side sides[] = {{a, dirA, dirB}, {b, dirB, dirA}};

  int samples = 0, together = 0;
  std::set<Processors> affinities;
  const auto end = std::chrono::steady_clock::now() + 90s;
  while (store.DoneCount() < run.units && std::chrono::steady_clock::now() < end) {
    // Stays true only if each client has at least one slave in this sample.
    bool bothComputing = true;
    for (const Side& side : sides) {
      ASSERT_TRUE(side.client.Alive()) << side.own.Diagnostics();
      const std::vector<pid_t> slaves = side.client.Slaves();
      bothComputing = bothComputing && !slaves.empty();
      for (pid_t slave : slaves) {
        affinities.insert(ProcessorsOf(slave));
        const std::vector<std::string> paths = PathsOf(slave);
        // An assertion, not an expectation, because front() on an empty vector is undefined.
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths.front(), side.own.core());
      }
      // Covers the client's processes, not just its slaves. The added slash limits the match to
      // what lies inside the directory: with "bob/" a file "bob/cache.txt" matches, while
      // "bob.out" beside it does not.
      for (pid_t pid : side.client.Processes())
        for (const std::string& path : PathsOf(pid))
          EXPECT_NE(path.rfind(side.other.path() + "/", 0), 0u)
              << "process " << pid << " of " << side.own.path() << " holds " << path;
    }
    // A unit is cached by one client only.
    std::set<std::string> shared;
    const std::set<std::string> idsA = CachedIds(dirA), idsB = CachedIds(dirB);
    for (const std::string& id : idsA)
      if (idsB.count(id) != 0) shared.insert(id);
    EXPECT_TRUE(shared.empty()) << *shared.begin() << " is in both caches";
    together += bothComputing ? 1 : 0;
    ++samples;
    std::this_thread::sleep_for(200ms);
  }
  // The loop also ends at its deadline, so completion has to be checked here.
  ASSERT_EQ(store.DoneCount(), run.units) << dirA.Diagnostics() << dirB.Diagnostics();
  a.Kill();
  b.Kill();
  server.Stop();

  EXPECT_GT(together, 0) << "the two clients never computed at the same time";
  // Equality works both ways: no slave ran on another set of processors, and each expected
  // processor was seen in use.
  EXPECT_EQ(affinities, ExpectedSlaveProcessors());
  EXPECT_EQ(CheckEverythingUploadedOnce(store, run), "");
  std::map<std::string, int> uploadedBy;
  for (const StoredUnit& u : store.Units()) ++uploadedBy[u.uploadedBy];
  // A user without uploads reads as 0 through operator[], so the expectation fails plainly.
  EXPECT_GT(uploadedBy["alice"], 0);
  EXPECT_GT(uploadedBy["bob"], 0);
  // The sum leaves no room for a unit credited to another name or to none.
  EXPECT_EQ(uploadedBy["alice"] + uploadedBy["bob"], run.units);
  for (const Side& side : sides) {
    const std::string config = ReadFile(side.own / "config.ini");
    // The directories are told apart by address, since side.own refers to dirA or dirB itself.
    const std::string& name = &side.own == &dirA ? alice.name : bob.name;
    EXPECT_NE(config.find("Name=" + name + "\n"), std::string::npos) << config;
  }
  std::printf("%d samples, both computing in %d; units alice %d, bob %d\n", samples, together,
              uploadedBy["alice"], uploadedBy["bob"]);
}

}  // namespace
}  // namespace velmorant::fault
