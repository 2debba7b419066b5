#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>

#include "NetTestSupport.h"
#include "ServerThreadFixture.h"
#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "log/EventLog.h"
#include "net/DownloadThread.h"
#include "net/HttpExchange.h"
#include "net/ServerThread.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"

namespace velmorant {
namespace {

using test::Answer;
using test::ClientSetup;
using test::CountLogged;
using test::kPassTimeout;
using test::ScriptedServer;

ServerThreadTiming FastTiming() {
  ServerThreadTiming t;
  t.startDelay = std::chrono::milliseconds(0);
  t.downloadRetryPause = std::chrono::milliseconds(20);
  return t;
}

Answer WorkUnit(const std::string& id, std::int64_t credit = 5000) {
  return {200, "VELMORANT_ISAPI_DOWNLOAD\n0\n0\n" + id + "\n3\n100\n200\n24\n" +
                   std::to_string(credit) + "\n0\n"};
}
Answer Code(int code) {
  return {200, "VELMORANT_ISAPI_DOWNLOAD\n0\n" + std::to_string(code) + "\n"};
}
const Answer kServerError{500, "down"};

std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The IDs of the cached records, in table order.
std::vector<std::string> CachedIds() {
  std::vector<std::string> ids;
  std::lock_guard lock(Client().CacheMutex);
  const WorkUnitCache& cache = Client().WorkUnitCache;
  for (int i = 0; i < cache.count; ++i) ids.emplace_back(cache.slots[i].ID);
  return ids;
}

void CacheUnfinished(int n) {
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(AddWU(("cached-" + std::to_string(i)).c_str(), 1, 0, 0, 10, 0, 0, 0, 0, 0,
                    "2030-01-01 00:00:00"),
              0);
}

// A client with two processors, of which only the first is enabled, and a recording
// window; the thread is stopped before the state goes.
class DownloadThreadTest : public test::ServerThreadFixture {
 protected:
  DownloadThreadTest() : ServerThreadFixture(ServerThread::Kind::Download, FastTiming()) {}
  void Start(std::vector<Answer> script, int cacheHigh, int cached = 0, int retries = 3) {
    Serve(std::move(script));
    Client().Cache_High = cacheHigh;
    Client().Download_Retry = retries;
    Client().ProcessorSettings[0].Enable = true;
    Client().ProcessorSettings[1].Enable = false;
    CacheUnfinished(cached);
    StartThread();
  }
};

TEST_F(DownloadThreadTest, FillsTheCacheUpToCacheHigh) {
  struct Case {
    int cached, cacheHigh, fetched;
  } cases[] = {{5, 5, 0}, {3, 5, 2}, {0, 0, 0}, {7, 5, 0}, {0, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cached << " cached, Cache_High " << c.cacheHigh);
    Start({WorkUnit("wu-1", 100), WorkUnit("wu-2", 200), WorkUnit("wu-3", 300)}, c.cacheHigh,
          c.cached);
    Pass();
    EXPECT_EQ(server_->Requests(), c.fetched);
    EXPECT_EQ(CountUnfinishedWU(), c.cached + c.fetched);
    EXPECT_EQ(Client().CacheNumber.load(), c.fetched);
    EXPECT_EQ(Client().Credit.load(), c.fetched * 100);
    EXPECT_EQ(bridge_->Refreshes(), c.fetched);
    EXPECT_EQ(CountLogged(LOG_INFO, u"downloadlog", u"insertwu"), c.fetched);
    EXPECT_EQ(CountLogged(LOG_INFO, u"local", u"cacheisfull"), c.fetched > 0 ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(setup_->Dir() / "cache.txt"), c.fetched > 0);
    // One timer per added work unit, on the enabled processor only.
    const auto timers = bridge_->Timers();
    EXPECT_EQ(static_cast<int>(timers.size()), c.fetched);
    for (const auto& t : timers) {
      EXPECT_EQ(t.slot, 0);
      EXPECT_EQ(t.id, 1);
      EXPECT_EQ(t.ms, 100);
    }
    if (c.fetched == 0) {
      EXPECT_TRUE(test::LogEntries().empty());
    }
    TearDown();
  }
}

TEST_F(DownloadThreadTest, AnswersThatEndThePass) {
  struct Case {
    Answer answer;
    int level;
    std::u16string channel, key;
  } cases[] = {
      {Code(1), LOG_WARN, u"downloadlog", u"noavawu"},
      {Code(2), LOG_ERROR, u"local", u"usernameorpwwrong"},
      {Code(3), LOG_WARN, u"downloadlog", u"notenoughcredit"},
      {Code(4), LOG_ERROR, u"downloadlog", u"denydownload"},
      {Code(5), LOG_ERROR, u"downloadlog", u"unknownerr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.answer.body);
    Start({c.answer, WorkUnit("never")}, 5);
    Client().Credit = 77;
    Pass();
    EXPECT_EQ(server_->Requests(), 1);
    EXPECT_EQ(CountLogged(c.level, c.channel, c.key), 1);
    EXPECT_EQ(CountUnfinishedWU(), 0);
    EXPECT_EQ(Client().Credit.load(), 77);
    const auto balloons = bridge_->Balloons();
    if (c.key == u"usernameorpwwrong") {
      ASSERT_EQ(balloons.size(), 1u);
      EXPECT_EQ(balloons[0].text, u"?usernameorpwwrongb?");
      EXPECT_EQ(balloons[0].kind, NIIF_ERROR);
    } else {
      EXPECT_TRUE(balloons.empty());
    }
    TearDown();
  }
}

TEST_F(DownloadThreadTest, NetworkFailuresAreRetriedUpToDownloadRetry) {
  struct Case {
    int retries, requests, pauses;
    Answer answer;
    std::u16string_view level0Key;
    int level;
  } cases[] = {
      {3, 3, 2, kServerError, u"networkerr", LOG_WARN},
      {1, 1, 0, kServerError, u"networkerr", LOG_WARN},
      {0, 1, 0, kServerError, u"networkerr", LOG_WARN},
      {-2, 1, 0, kServerError, u"networkerr", LOG_WARN},
      {2, 2, 1, Answer{200, "not a reply"}, u"networkerr", LOG_WARN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Download_Retry " << c.retries);
    Start({c.answer}, 5, 0, c.retries);
    Pass();
    EXPECT_EQ(server_->Requests(), c.requests);
    EXPECT_EQ(CountLogged(c.level, u"downloadlog", c.level0Key), c.requests);
    EXPECT_EQ(CountLogged(LOG_ERROR, u"downloadlog", u"retry1m"), c.pauses);
    EXPECT_EQ(CountLogged(LOG_ERROR, u"downloadlog", u"maxretry"), 1);
    TearDown();
  }
}

// Once a work unit has arrived in a pass, a failure ends the pass without a retry.
TEST_F(DownloadThreadTest, FailureAfterASuccessEndsThePass) {
  Start({WorkUnit("wu-1"), kServerError, WorkUnit("wu-2")}, 4);
  Pass();
  EXPECT_EQ(server_->Requests(), 2);
  EXPECT_EQ(CountUnfinishedWU(), 1);
  EXPECT_EQ(CountLogged(LOG_ERROR, u"downloadlog", u"retry1m"), 0);
  EXPECT_EQ(CountLogged(LOG_ERROR, u"downloadlog", u"maxretry"), 0);
  EXPECT_EQ(CountLogged(LOG_INFO, u"local", u"cacheisfull"), 0);
  // The next signal starts afresh and fills the rest.
  server_->Script({WorkUnit("wu-2"), WorkUnit("wu-3"), WorkUnit("wu-4")});
  Pass();
  EXPECT_EQ(CountUnfinishedWU(), 4);
  EXPECT_EQ(CountLogged(LOG_INFO, u"local", u"cacheisfull"), 1);
}

// A work unit the cache already holds ends the pass; the reply's credit stays.
TEST_F(DownloadThreadTest, RepeatedWorkUnitEndsThePass) {
  Start({WorkUnit("wu-1", 10), WorkUnit("wu-1", 20), WorkUnit("wu-2", 30)}, 5);
  Pass();
  EXPECT_EQ(server_->Requests(), 2);
  EXPECT_EQ(CountUnfinishedWU(), 1);
  EXPECT_EQ(Client().CacheNumber.load(), 1);
  EXPECT_EQ(Client().Credit.load(), 20);
  EXPECT_EQ(CountLogged(LOG_ERROR, u"local", u"repeatwu"), 1);
}

// An unexpected error ends only the pass; the next signal starts a fresh one.
TEST_F(DownloadThreadTest, UnexpectedErrorEndsOnlyThePass) {
  Start({WorkUnit("wu-1"), WorkUnit("wu-2")}, 2);
  bridge_->FailRefreshes(true);
  Pass();
  EXPECT_EQ(CountLogged(LOG_ERROR, u"downloadlog", u"downloadthreaddown"), 1);
  EXPECT_EQ(server_->Requests(), 1);
  EXPECT_EQ(CountUnfinishedWU(), 1);
  bridge_->FailRefreshes(false);
  Pass();
  EXPECT_EQ(server_->Requests(), 2);
  EXPECT_EQ(CountUnfinishedWU(), 2);
  EXPECT_EQ(CountLogged(LOG_INFO, u"local", u"cacheisfull"), 1);
}

// A thread asked to end does not wait for a server that has stopped answering in the
// middle of an exchange: the exchange gets a short grace, then it is abandoned, long
// before the stall limit would give it up.
TEST(DownloadThreadStop, StopAbandonsAnExchangeWithAStalledServer) {
  test::RawServer server(test::RawServer::Behaviour::Stall);
  test::ClientSetup setup(server.Address());
  const ExchangeLimits saved = GetExchangeLimits();
  ExchangeLimits limits = saved;
  limits.stallTime = std::chrono::seconds(60);
  SetExchangeLimits(limits);
  Client().Cache_High = 1;
  test::RecordingBridge bridge;
  SetWindowBridge(&bridge);
  {
    ServerThread thread(ServerThread::Kind::Download, FastTiming());
    Client().EV_download.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the request is under way
    const auto asked = std::chrono::steady_clock::now();
    thread.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20))
        << "the stop waited for the stall limit";
    EXPECT_EQ(CountUnfinishedWU(), 0);
  }
  SetWindowBridge(nullptr);
  SetExchangeLimits(saved);
}

Answer Bounds(const std::string& id, std::int64_t from, std::int64_t to) {
  return {200, "VELMORANT_ISAPI_DOWNLOAD\n0\n0\n" + id + "\n3\n" + std::to_string(from) + "\n" +
                   std::to_string(to) + "\n24\n5000\n0\n"};
}

// A unit that cannot be computed is refused as it arrives, with a warning; it is not
// stored, and the pass goes on with the units it still wants.
TEST_F(DownloadThreadTest, ImpossibleUnitsAreRefusedAtDownload) {
  const struct {
    const char* name;
    Answer bad;
  } cases[] = {
      {"From above To", Bounds("bad", 25001000000, 25000000000)},
      {"negative From", Bounds("bad", -5, 100)},
      {"both negative", Bounds("bad", -100, -5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start({c.bad, WorkUnit("good-1"), WorkUnit("good-2")}, 3);
    Pass();
    EXPECT_EQ(server_->Requests(), 3);
    EXPECT_EQ(CountLogged(LOG_WARN, u"downloadlog", u"badwurefused"), 1);
    EXPECT_EQ(CountUnfinishedWU(), 2);
    EXPECT_EQ(CachedIds(), (std::vector<std::string>{"good-1", "good-2"}));
    EXPECT_EQ(Client().CacheNumber.load(), 2);
    TearDown();
  }
  // A server that sends nothing else cannot hold the pass: each refusal uses up one of
  // the units it set out to fetch.
  Start({Bounds("bad", 10, 1)}, 3);
  Pass();
  EXPECT_EQ(server_->Requests(), 3);
  EXPECT_EQ(CountLogged(LOG_WARN, u"downloadlog", u"badwurefused"), 3);
  EXPECT_EQ(CountUnfinishedWU(), 0);
}

// Units already cached that no slave can compute (written by an older client, or with a
// checkpoint past their end) leave the cache with a warning and are replaced.
TEST_F(DownloadThreadTest, CachedImpossibleUnitsAreDroppedAndReplaced) {
  Start({WorkUnit("fresh-1"), WorkUnit("fresh-2")}, 3);
  ASSERT_EQ(AddWU("kept", 1, 0, 5, 10, 0, 0, 0, 0, 0, "2030-01-01 00:00:00"), 0);
  ASSERT_EQ(AddWU("reversed", 1, 20, 20, 10, 0, 0, 0, 0, 0, "2030-01-01 00:00:00"), 0);
  ASSERT_EQ(AddWU("overrun", 1, 0, 4573372003662423184, 25001000000, 0, 0, 0, 0, 0,
                  "2030-01-01 00:00:00"),
            0);
  Pass();
  EXPECT_EQ(CountLogged(LOG_WARN, u"local", u"badwudropped"), 2);
  EXPECT_EQ(CachedIds(), (std::vector<std::string>{"kept", "fresh-1", "fresh-2"}));
  const std::string file = ReadText(setup_->Dir() / "cache.txt");
  EXPECT_EQ(file.find("reversed"), std::string::npos);
  EXPECT_EQ(file.find("overrun"), std::string::npos);
  EXPECT_NE(file.find("kept"), std::string::npos);
}

// Records that the start-up's load left out are told once, with their number, when
// the thread starts (after the language has been chosen).
TEST_F(DownloadThreadTest, RecordsDroppedAtLoadAreWarnedOnce) {
  Serve({WorkUnit("wu-1")});
  const std::string good = [] {
    EXPECT_EQ(AddWU("good", 1, 0, 0, 10, 0, 0, 0, 0, 0, "2030-01-01 00:00:00"), 0);
    std::string text;
    FormatCacheText(text);
    return text;
  }();
  std::string edited = good;
  edited.replace(edited.find("good"), 4, "gooe");  // the checksum no longer fits
  {
    std::ofstream out(setup_->Dir() / "cache.txt", std::ios::binary);
    out << good << edited << edited;
  }
  ASSERT_EQ(LoadCache(), 0);
  Client().Cache_High = 0;
  StartThread();
  Pass();
  Pass();
  EXPECT_EQ(CountLogged(LOG_WARN, u"local", u"cacherecordsdropped"), 1);
  EXPECT_TRUE(std::filesystem::exists(setup_->Dir() / "cache.txt.dropped"));
}

// A tmpfs mounted over `dir` for the test (root only), read-only or of a small size;
// unmounted again.
class ScratchMount {
 public:
  ScratchMount(const std::filesystem::path& dir, unsigned long flags, const char* options)
      : dir_(dir) {
    std::filesystem::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", flags, options) == 0;
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

// While cache.txt cannot be saved the user is told at once (log, balloon, user page), no
// unit is downloaded and no processor begins one; once it can again, the user is told
// and downloads go on.
TEST_F(DownloadThreadTest, AnUnsavableCacheStopsDownloadsAndIsTold) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    // Makes the cache unsavable under `dir`; returns the path of cache.txt, or "" when
    // this machine cannot set the case up.
    std::function<std::string(const fs::path& dir, std::unique_ptr<ScratchMount>& mount)> make;
  } cases[] = {
      {"cache.txt is a directory",
       [](const fs::path& dir, std::unique_ptr<ScratchMount>&) {
         fs::create_directories(dir / "cache.txt" / "inside");
         return (dir / "cache.txt").string();
       }},
      {"read-only directory",
       [](const fs::path& dir, std::unique_ptr<ScratchMount>& mount) {
         mount = std::make_unique<ScratchMount>(dir / "ro", MS_RDONLY, "size=64k");
         return mount->Mounted() ? (dir / "ro" / "cache.txt").string() : std::string();
       }},
      {"full disk",
       [](const fs::path& dir, std::unique_ptr<ScratchMount>& mount) {
         mount = std::make_unique<ScratchMount>(dir / "full", 0, "size=64k");
         if (!mount->Mounted()) return std::string();
         std::ofstream fill(dir / "full" / "filler", std::ios::binary);
         const std::string block(4096, 'x');
         for (int i = 0; i < 64 && fill.write(block.data(), block.size()); ++i) {
         }
         return (dir / "full" / "cache.txt").string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve({WorkUnit("wu-1"), WorkUnit("wu-2")});
    std::unique_ptr<ScratchMount> mount;
    const std::string cachePath = c.make(setup_->Dir(), mount);
    if (cachePath.empty()) {
      std::printf("skipped (needs root for a mount): %s\n", c.name);
      TearDown();
      continue;
    }
    Client().CachePath.Set(Utf8ToUtf16(cachePath));
    ASSERT_EQ(AddWU("cached", 1, 0, 0, 10, 0, 0, 0, 0, 0, "2030-01-01 00:00:00"), 0);
    Client().Cache_High = 3;
    Client().ProcessorSettings[0].Enable = true;
    StartThread();
    Pass();
    EXPECT_EQ(server_->Requests(), 0) << "a unit downloaded now could be stranded";
    EXPECT_FALSE(CacheCanBeSaved());
    EXPECT_EQ(CountLogged(LOG_WARN, u"local", u"cacheunwritable"), 1);
    const auto balloons = bridge_->Balloons();
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].text, u"?cacheunwritable?");
    EXPECT_EQ(balloons[0].kind, NIIF_WARNING);
    EXPECT_GE(bridge_->Refreshes(), 1) << "the user page shows it";
    EXPECT_EQ(AssignWU(0), 1) << "no unit is begun that could not be saved";
    Pass();
    EXPECT_EQ(CountLogged(LOG_WARN, u"local", u"cacheunwritable"), 1) << "told once";
    EXPECT_EQ(server_->Requests(), 0);

    // The folder is usable again: the next pass says so and fills the cache.
    mount.reset();
    fs::remove_all(setup_->Dir() / "cache.txt");
    Client().CachePath.Set(Utf8ToUtf16((setup_->Dir() / "cache.txt").string()));
    const std::size_t timersBefore = bridge_->Timers().size();
    Pass();
    EXPECT_EQ(CountLogged(LOG_INFO, u"local", u"cachewritableagain"), 1);
    EXPECT_EQ(server_->Requests(), 2);
    // The waiting processor is woken, and once more for each unit added.
    EXPECT_EQ(bridge_->Timers().size(), timersBefore + 3);
    EXPECT_TRUE(CacheCanBeSaved());
    EXPECT_EQ(AssignWU(0), 0);
    TearDown();
  }
}

// The server refusing this client version ends the process with exit code 999.
TEST(DownloadThreadDeathTest, TooOldVersionEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ScriptedServer server({Code(999)});
        ClientSetup setup(server.Address());
        Client().Cache_High = 1;
        ServerThread thread(ServerThread::Kind::Download, FastTiming());
        Client().EV_download.Set();
        thread.WaitForPasses(1, kPassTimeout);
        std::exit(0);
      },
      testing::ExitedWithCode(999 & 0xFF), "");  // Linux keeps 8 bits of it
}

}  // namespace
}  // namespace velmorant
