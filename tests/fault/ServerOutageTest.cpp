// The server goes away while the client works, then answers garbage, then comes
// back: the client computes on from its cache all the while and uploads every result
// once the server is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fault/FaultHarness.h"

namespace velmorant::fault {
namespace {

using namespace std::chrono_literals;

int FinishedInCache(const ClientDirectory& dir) {
  const CacheContent cache = ReadCacheFile(dir / "cache.txt");
  return static_cast<int>(std::count_if(cache.records.begin(), cache.records.end(),
                                        [](const CacheRecord& r) { return r.state == 2; }));
}

int LogLines(const ClientDirectory& dir, const std::string& text) {
  const std::string log = ReadFile(dir / "GUILog.txt");
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

TEST(ServerOutage, ClientComputesThroughAndUploadsEverythingOnceTheServerIsBack) {
  BecomeSubreaper();
  TempDir root;
  Computation run;
  // Prime counts, whose reference is quick to get; the whole run fits the client's
  // cache, so that the outage is all about uploads and computing goes on throughout.
  run.param = 0;
  run.units = 20;
  run.width = 3000000000;  // two seconds or so per unit
  run.start = 1000000000;
  run.expireSeconds = 600;
  // The client holds finished results through the outage beside a full cache; a
  // waiting processor asks again only every 20 minutes, so the server's share per user
  // must not stand between the returning uploads and the last downloads.
  run.maxInProgress = run.units;
  ServerProcess server(root.path(), run);
  const Account account{"outageuser", "pw12345"};
  ASSERT_TRUE(RegisterUser(server.port(), account.name, account.password));
  ClientDirectory dir(root / "client", server.address(), account, 16, 2);
  StoreView store(server.database());

  ClientProcess client(dir, root / "session", root / "client.out");
  ASSERT_TRUE(WaitFor([&] { return store.DoneCount() >= 1; }, 40s))
      << ReadFile(root / "client.out") << dir.Diagnostics();

  // Stopped: connections are refused. Each phase lasts until the upload thread, which
  // retries every ten seconds, has met it at least once.
  const int attemptsAtStop = LogLines(dir, "Uploading a result");
  server.Stop();
  const std::int64_t doneBeforeOutage = store.DoneCount();
  const int finishedAtStop = FinishedInCache(dir);
  EXPECT_TRUE(WaitFor([&] { return LogLines(dir, "Uploading a result") > attemptsAtStop; }, 20s))
      << dir.Diagnostics();
  ASSERT_TRUE(client.Alive());

  // Back, but answering garbage to every request.
  const int attemptsAtGarbage = LogLines(dir, "Uploading a result");
  server.Start({"--garbage"});
  EXPECT_TRUE(WaitFor([&] { return LogLines(dir, "Uploading a result") > attemptsAtGarbage; }, 20s))
      << "the client never met the garbage\n"
      << dir.Diagnostics();
  ASSERT_TRUE(client.Alive());
  EXPECT_EQ(store.DoneCount(), doneBeforeOutage);  // garbage took nothing in
  const int finishedAtReturn = FinishedInCache(dir);
  EXPECT_GT(finishedAtReturn, finishedAtStop) << "nothing was computed while the server was away";

  // Back for real. The download thread may be inside its minute's pause after the
  // refused connections, so the rest of the run may start only a minute from now.
  server.Start();
  EXPECT_TRUE(WaitFor([&] { return store.DoneCount() == run.units; }, 150s, 200ms))
      << store.DoneCount() << " of " << run.units << " done\n"
      << dir.Diagnostics();
  EXPECT_TRUE(client.Alive());
  client.Kill();
  server.Stop();

  EXPECT_EQ(CheckEverythingUploadedOnce(store, run), "");
  std::printf("finished in the cache: %d when the server stopped, %d when it came back\n",
              finishedAtStop, finishedAtReturn);
}

}  // namespace
}  // namespace velmorant::fault
