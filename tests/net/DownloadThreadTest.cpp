#include <gtest/gtest.h>

#include <filesystem>

#include "NetTestSupport.h"
#include "ServerThreadFixture.h"
#include "cache/CacheOperations.h"
#include "log/EventLog.h"
#include "net/DownloadThread.h"
#include "net/HttpExchange.h"
#include "net/ServerThread.h"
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
