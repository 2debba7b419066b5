/*
 * Drives the upload thread pass by pass: a test scripts the server's answers, caches finished work
 * units, signals the upload event and then checks requests, cache, log and window calls. A pass
 * refreshes the window first, then sends finished units in cache order until none is left, the
 * retries are used up or an answer ends it. Cache, log and client figures are shared with the
 * thread, so most checks wait until the pass is counted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "NetTestSupport.h"
#include "ServerThreadFixture.h"
#include "cache/CacheOperations.h"
#include "log/EventLog.h"
#include "net/ServerThread.h"
#include "net/UploadThread.h"
#include "state/ClientState.h"

namespace velmorant {
namespace {

using test::Answer;
using test::ClientSetup;
using test::CountLogged;
using test::kPassTimeout;
using test::ScriptedServer;

// uploadDeniedHold has to stay long enough to measure, as DeniedUploadHolds compares real time
// with it; the retry pauses are only counted through the log.
ServerThreadTiming FastTiming() {
  ServerThreadTiming t;
  t.startDelay = std::chrono::milliseconds(0);
  t.uploadRetryPause = std::chrono::milliseconds(20);
  t.uploadDeniedHold = std::chrono::milliseconds(300);
  return t;
}

Answer Accepted(int code, std::int64_t credit, int downloads, int uploads) {
  return {200, "VELMORANT_ISAPI_UPLOAD\n0\n" + std::to_string(code) + "\n" +
                   std::to_string(credit) + "\n" + std::to_string(downloads) + "\n" +
                   std::to_string(uploads) + "\n0\n0\n"};
}
Answer Code(int code) {
  return {200, "VELMORANT_ISAPI_UPLOAD\n0\n" + std::to_string(code) + "\n"};
}
const Answer kServerError{500, "down"};

// Finished work units "wu-0".."wu-<n-1>" in cache order, with distinct results.
void CacheFinished(int n) {
  for (int i = 0; i < n; ++i) {
    const std::string id = "wu-" + std::to_string(i);
    ASSERT_EQ(AddWU(id.c_str(), 1, 0, 0, 10, 0, 0, 0, 0, 0, "2030-01-01 00:00:00"), 0);
    // The results differ by unit and part: wu-1 gets 101, 201 and 301, which the target carries as
    // wuresultpart0 to wuresultpart2; 4 and 5 come out as wuopn and wucputime.
    ASSERT_EQ(SaveWU(id.c_str(), 1, 0, 10, 10, 100 + i, 200 + i, 300 + i, 4, 5, WU_FINISHED), 0);
  }
}

int CachedRecords() {
  std::lock_guard lock(Client().CacheMutex);
  return Client().WorkUnitCache.count;
}

std::string WuidOf(const std::string& target) {
  // 6 is the length of "&wuid=". An & inside an id would be escaped, so the next one ends the
  // value.
  const std::size_t at = target.find("&wuid=") + 6;
  return target.substr(at, target.find('&', at) - at);
}

class UploadThreadTest : public test::ServerThreadFixture {
 protected:
  UploadThreadTest() : ServerThreadFixture(ServerThread::Kind::Upload, FastTiming()) {}
  // Serve makes the fresh client state, so the fields can only be set after it, and the thread
  // starts last to find everything in place. Credit 1, downloads 2 and uploads 3 differ from the
  // scripted figures, so a replacement shows.
  void Start(std::vector<Answer> script, int finished, int retries = 3) {
    Serve(std::move(script));
    Client().Upload_Retry = retries;
    Client().Credit = 1;
    Client().DownloadNumber = 2;
    Client().UploadNumber = 3;
    CacheFinished(finished);
    StartThread();
  }
};

TEST_F(UploadThreadTest, NothingFinishedRefreshesOnce) {
  Start({Accepted(0, 9, 9, 9)}, 0);
  Pass();
  EXPECT_EQ(server_->Requests(), 0);
  EXPECT_EQ(bridge_->Refreshes(), 1);
  EXPECT_TRUE(test::LogEntries().empty());
}

// Every accepted upload removes its record in cache order, writes the cache file and
// refreshes the user page; the server's figures replace the client's.
TEST_F(UploadThreadTest, AcceptedUploadsAreRemovedInCacheOrder) {
  // Code 3, accepted but expired, also removes its unit and takes over the figures; only the log
  // key differs. The four refreshes are the one of the pass itself plus one for each of the three
  // uploads.
  Start({Accepted(0, 100, 10, 5), Accepted(3, 200, 11, 6), Accepted(0, 300, 12, 7)}, 3);
  Pass();
  const auto targets = server_->Targets();
  ASSERT_EQ(targets.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WuidOf(targets[i]), "wu-" + std::to_string(i));
  EXPECT_NE(targets[0].find("&wuresultpart0=100&wuresultpart1=200&wuresultpart2=300&wuopn=4"
                            "&wucputime=5&"),
            std::string::npos);
  EXPECT_EQ(CachedRecords(), 0);
  EXPECT_EQ(bridge_->Refreshes(), 4);
  EXPECT_EQ(Client().Credit.load(), 300);
  EXPECT_EQ(Client().DownloadNumber.load(), 12);
  EXPECT_EQ(Client().UploadNumber.load(), 7);
  EXPECT_EQ(CountLogged(LOG_INFO, u"uploadlog", u"uploadsuc"), 2);
  EXPECT_EQ(CountLogged(LOG_INFO, u"uploadlog", u"uploadsucexp"), 1);
  EXPECT_TRUE(std::filesystem::exists(setup_->Dir() / "cache.txt"));
}

// Units the server already has are removed too, but each uses up a retry.
TEST_F(UploadThreadTest, RepeatedUploadsUseUpTheRetries) {
  // The single answer is repeated for each request, so three tries remove wu-0 to wu-2 and leave
  // wu-3. With code 2 the credit stays 1 and the cache file is not written.
  Start({Code(2)}, 4, 3);
  Pass();
  EXPECT_EQ(server_->Requests(), 3);
  EXPECT_EQ(CachedRecords(), 1);
  FinishedWorkUnit left{};
  ASSERT_EQ(GetFinishedWUfromlocal(left), 0);
  EXPECT_STREQ(left.ID, "wu-3");
  EXPECT_EQ(CountLogged(LOG_ERROR, u"uploadlog", u"repeatupload"), 3);
  EXPECT_EQ(CountLogged(LOG_ERROR, u"uploadlog", u"maxretry"), 1);
  EXPECT_EQ(bridge_->Refreshes(), 1);
  EXPECT_EQ(Client().Credit.load(), 1);
  EXPECT_FALSE(std::filesystem::exists(setup_->Dir() / "cache.txt"));
}

// With Upload_Retry n a failing unit is sent n times with n - 1 pauses between, and 0 works like
// 1.
TEST_F(UploadThreadTest, FailuresFollowTheRetryRule) {
  struct Case {
    std::string name;
    std::vector<Answer> script;
    int finished, retries, requests, pauses, left;
    std::u16string failureKey;
    int failureLevel;
  } cases[] = {
      {"network, Upload_Retry 3", {kServerError}, 1, 3, 3, 2, 1, u"networkerr", LOG_WARN},
      {"network, Upload_Retry 1", {kServerError}, 1, 1, 1, 0, 1, u"networkerr", LOG_WARN},
      {"network, Upload_Retry 0", {kServerError}, 1, 0, 1, 0, 1, u"networkerr", LOG_WARN},
      {"checksum", {Code(-1)}, 1, 2, 2, 1, 1, u"checksumerr", LOG_ERROR},
      {"unknown answer", {Code(7)}, 1, 2, 2, 1, 1, u"unknownerr", LOG_ERROR},
      // After an accepted upload, failures are retried at once.
      {"after a success",
       {Accepted(0, 5, 5, 5), kServerError},
       2,
       3,
       4,
       0,
       1,
       u"networkerr",
       LOG_WARN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.script, c.finished, c.retries);
    Pass();
    EXPECT_EQ(server_->Requests(), c.requests);
    EXPECT_EQ(CachedRecords(), c.left);
    // Units that left the cache were accepted, so the other requests failed: in the last case 4 -
    // (2 - 1) = 3.
    EXPECT_EQ(CountLogged(c.failureLevel, u"uploadlog", c.failureKey),
              c.requests - (c.finished - c.left));
    EXPECT_EQ(CountLogged(LOG_INFO, u"uploadlog", u"retry10s"), c.pauses);
    EXPECT_EQ(CountLogged(LOG_ERROR, u"uploadlog", u"maxretry"), 1);
    // Stops the thread before the next case replaces the client state. The framework calls it once
    // more at the end, when resetting the empty pointers does nothing.
    TearDown();
  }
}

TEST_F(UploadThreadTest, WrongUserShowsABalloonAndKeepsTheUnit) {
  for (bool ballon : {true, false}) {
    Start({Code(1)}, 1);
    Client().Ballon = ballon;
    Pass();
    EXPECT_EQ(server_->Requests(), 1);
    EXPECT_EQ(CachedRecords(), 1);
    EXPECT_EQ(CountLogged(LOG_ERROR, u"uploadlog", u"usernameorpwwrong"), 1);
    const auto balloons = bridge_->Balloons();
    ASSERT_EQ(balloons.size(), ballon ? 1u : 0u);
    if (ballon) {
      EXPECT_EQ(balloons[0].text, u"?usernameorpwwrongb?");
      EXPECT_EQ(balloons[0].kind, NIIF_ERROR);
    }
    TearDown();
  }
}

// A denied upload holds the thread before it waits again; a signal meanwhile gives one
// more pass after the hold.
TEST_F(UploadThreadTest, DeniedUploadHolds) {
  Start({Code(4)}, 1);
  const auto signalled = std::chrono::steady_clock::now();
  Client().EV_upload.Set();
  // Waits for the first request, so that the second signal falls into the running pass and does
  // not merge with the first.
  for (int i = 0; i < 2000 && server_->Requests() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Client().EV_upload.Set();
  ASSERT_TRUE(thread_->WaitForPasses(1, kPassTimeout));
  EXPECT_GE(std::chrono::steady_clock::now() - signalled, FastTiming().uploadDeniedHold);
  // The second pass may already be under way here (a slow machine, a sanitizer build).
  EXPECT_GE(CountLogged(LOG_WARN, u"uploadlog", u"denyupload"), 1);
  EXPECT_EQ(CachedRecords(), 1);
  ASSERT_TRUE(thread_->WaitForPasses(2, kPassTimeout));
  EXPECT_EQ(server_->Requests(), 2);
  EXPECT_EQ(CountLogged(LOG_WARN, u"uploadlog", u"denyupload"), 2);
  EXPECT_EQ(CachedRecords(), 1);
}

TEST_F(UploadThreadTest, UnexpectedErrorEndsOnlyThePass) {
  Start({Accepted(0, 5, 5, 5)}, 1);
  // The refresh comes before the first upload, so its failure leaves the unit unsent and cached;
  // the second pass shows that the thread lives on and sends it.
  bridge_->FailRefreshes(true);
  Pass();
  EXPECT_EQ(CountLogged(LOG_ERROR, u"uploadlog", u"uploadthreaddown"), 1);
  EXPECT_EQ(server_->Requests(), 0);
  bridge_->FailRefreshes(false);
  Pass();
  EXPECT_EQ(server_->Requests(), 1);
  EXPECT_EQ(CachedRecords(), 0);
}

TEST(UploadThreadDeathTest, TooOldVersionEndsTheProcess) {
  // The threadsafe style runs the test anew in a child process, which suits code that starts
  // threads. exit(0) is reached only if the process survives code 999, and then the check fails,
  // as it expects 999 & 0xFF = 231.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ScriptedServer server({Code(999)});
        ClientSetup setup(server.Address());
        CacheFinished(1);
        ServerThread thread(ServerThread::Kind::Upload, FastTiming());
        Client().EV_upload.Set();
        thread.WaitForPasses(1, kPassTimeout);
        std::exit(0);
      },
      testing::ExitedWithCode(999 & 0xFF), "");  // Linux keeps 8 bits of it
}

}  // namespace
}  // namespace velmorant
