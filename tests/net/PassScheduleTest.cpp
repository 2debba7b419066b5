// The spacing of automatic server passes: exponential back-off with jitter after
// failures, a pause after a pass that brought nothing, none after one that brought
// units; and the download thread keeping to it on an injected clock while Download
// Now still goes at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "ServerThreadFixture.h"
#include "cache/CacheOperations.h"
#include "net/PassSchedule.h"
#include "net/ServerThread.h"
#include "state/ClientState.h"

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::Answer;

// A clock that moves only when the test says so.
class ManualClock final : public PassClock {
 public:
  TimePoint Now() const override { return TimePoint(milliseconds(now_.load())); }
  void Advance(milliseconds by) { now_ += by.count(); }

 private:
  std::atomic<long long> now_{1000000};
};

constexpr BackoffPolicy kPolicy{60s, 3600s, 60s};

TEST(PassSchedule, FailuresBackOffExponentiallyWithJitterUpToTheLongest) {
  using O = PassOutcome;
  struct Case {
    const char* name;
    std::vector<O> outcomes;
    double random;
    milliseconds pause;  // after the last outcome
  } cases[] = {
      {"first failure, least jitter", {O::Failed}, 0.0, 60s},
      {"first failure, most jitter", {O::Failed}, 0.999999, 120s},
      {"second failure", {O::Failed, O::Failed}, 0.0, 120s},
      {"third failure, half jitter", {O::Failed, O::Failed, O::Failed}, 0.5, 360s},
      {"sixth failure reaches the ceiling", std::vector<O>(6, O::Failed), 0.999999, 3600s},
      {"many failures stay within the hour", std::vector<O>(40, O::Failed), 0.0, 1800s},
      {"many failures, most jitter", std::vector<O>(40, O::Failed), 0.999999, 3600s},
      {"a pass that brought units ends the back-off", {O::Failed, O::Failed, O::Brought}, 0.5, 0s},
      {"after units, the next failure starts again",
       {O::Failed, O::Failed, O::Failed, O::Brought, O::Failed},
       0.0,
       60s},
      {"an empty pass waits a minute", {O::Empty}, 0.9, 60s},
      {"an empty pass after failures waits a minute",
       {O::Failed, O::Failed, O::Failed, O::Empty},
       0.9,
       60s},
      {"a skipped pass changes nothing", {O::Failed, O::Failed, O::Skipped}, 0.0, 120s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    PassSchedule schedule(clock, [&] { return c.random; });
    EXPECT_EQ(schedule.NotBefore(), clock.Now()) << "the first pass may go at once";
    for (O o : c.outcomes) {
      clock.Advance(1s);
      schedule.Ended(o, kPolicy);
    }
    EXPECT_NEAR(static_cast<double>(schedule.Pause().count()), static_cast<double>(c.pause.count()),
                10.0);
    EXPECT_GE(schedule.Pause(), c.pause == 0s ? 0s : 60s);
    EXPECT_LE(schedule.Pause(), 3600s);
  }
}

// Jitter spreads the clients that lost the server together: their pauses differ.
TEST(PassSchedule, JitterSpreadsThePauses) {
  ManualClock clock;
  std::vector<long long> pauses;
  for (int client = 0; client < 20; ++client) {
    PassSchedule schedule(clock, JitterSource());
    for (int i = 0; i < 3; ++i) schedule.Ended(PassOutcome::Failed, kPolicy);
    EXPECT_GE(schedule.Pause(), 240s);
    EXPECT_LT(schedule.Pause(), 480s);
    pauses.push_back(schedule.Pause().count());
  }
  std::sort(pauses.begin(), pauses.end());
  EXPECT_GT(std::unique(pauses.begin(), pauses.end()) - pauses.begin(), 10);
}

ServerThreadTiming TimingOn(const ManualClock& clock) {
  ServerThreadTiming t;
  t.startDelay = 0ms;
  t.downloadRetryPause = 10ms;
  t.uploadRetryPause = 10ms;
  t.clock = &clock;
  t.jitter = [] { return 0.0; };
  return t;
}

Answer Unit(const std::string& id) {
  return {200, "VELMORANT_ISAPI_DOWNLOAD\n0\n0\n" + id + "\n3\n100\n200\n24\n5\n0\n"};
}
const Answer kServerError{500, "down"};

class DownloadBackoff : public test::ServerThreadFixture {
 protected:
  DownloadBackoff() : ServerThreadFixture(ServerThread::Kind::Download, TimingOn(clock_)) {}
  void Start(std::vector<Answer> script) {
    Serve(std::move(script));
    Client().Cache_High = 1;
    Client().Download_Retry = 1;
    Client().BackoffFirst = 60;
    Client().BackoffLongest = 3600;
    Client().EmptyPassPause = 60;
    StartThread();
  }
  // An automatic wake, as a processor page with no work gives one.
  void Wake() { Client().EV_download.Set(); }
  // Whether the thread finishes pass `count` within a short while.
  bool PassEnds(int count, milliseconds within = 300ms) {
    return thread_->WaitForPasses(count, within);
  }

  ManualClock clock_;
};

TEST_F(DownloadBackoff, AutomaticPassesWaitOutTheBackOffWhileDownloadNowGoesAtOnce) {
  Start({kServerError});
  Wake();
  ASSERT_TRUE(PassEnds(1, test::kPassTimeout));
  EXPECT_EQ(server_->Requests(), 1);

  // A minute of back-off: automatic wakes within it ask the server nothing.
  for (int i = 0; i < 5; ++i) Wake();
  EXPECT_FALSE(PassEnds(2));
  clock_.Advance(59s);
  Wake();
  EXPECT_FALSE(PassEnds(2));
  EXPECT_EQ(server_->Requests(), 1);
  // Past it, the pass that waited runs (once, however many wakes came).
  clock_.Advance(2s);
  Wake();
  ASSERT_TRUE(PassEnds(2, test::kPassTimeout));
  EXPECT_EQ(server_->Requests(), 2);
  EXPECT_FALSE(PassEnds(3));

  // The second failure doubles the ceiling: 120 s with no jitter. Download Now goes at
  // once all the same.
  RequestDownloadNow();
  ASSERT_TRUE(PassEnds(3, test::kPassTimeout));
  EXPECT_EQ(server_->Requests(), 3);

  // Back again with units: a success ends the back-off, and passes that bring units
  // follow one another as often as they are wanted.
  server_->Script({Unit("a"), Unit("b"), Unit("c")});
  clock_.Advance(3600s);
  Wake();
  ASSERT_TRUE(PassEnds(4, test::kPassTimeout));
  EXPECT_EQ(CountUnfinishedWU(), 1);
  ASSERT_EQ(SaveWU("a", 3, 100, 200, 200, 0, 0, 0, 0, 0, 2), 0);  // finished
  Wake();
  ASSERT_TRUE(PassEnds(5, test::kPassTimeout));
  EXPECT_EQ(server_->Requests(), 5);
}

// A server that keeps handing back a unit the client holds, or has no work, is asked
// again no sooner than a minute later.
TEST_F(DownloadBackoff, APassThatBroughtNothingIsFollowedByAMinuteOfQuiet) {
  const struct {
    const char* name;
    Answer answer;
  } cases[] = {
      {"unit already held", Unit("held")},
      {"no work", {200, "VELMORANT_ISAPI_DOWNLOAD\n0\n1\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start({c.answer});
    ASSERT_EQ(AddWU("held", 1, 0, 0, 10, 0, 0, 0, 0, 0, "2030-01-01 00:00:00"), 0);
    Client().Cache_High = 2;
    Wake();
    ASSERT_TRUE(PassEnds(1, test::kPassTimeout));
    for (int i = 0; i < 20; ++i) Wake();
    EXPECT_FALSE(PassEnds(2));
    EXPECT_EQ(server_->Requests(), 1) << "asked again within the minute";
    clock_.Advance(61s);
    Wake();
    ASSERT_TRUE(PassEnds(2, test::kPassTimeout));
    EXPECT_EQ(server_->Requests(), 2);
    TearDown();
  }
}

}  // namespace
}  // namespace velmorant

namespace velmorant {
namespace {

// The upload thread keeps to the same back-off: a failed pass holds off the automatic
// passes that finished units ask for, Upload Now goes at once, and an accepted upload
// ends the back-off.
class UploadBackoff : public test::ServerThreadFixture {
 protected:
  UploadBackoff() : ServerThreadFixture(ServerThread::Kind::Upload, TimingOn(clock_)) {}
  ManualClock clock_;
};

TEST_F(UploadBackoff, AFailedUploadPassHoldsOffTheAutomaticOnes) {
  Serve({kServerError});
  Client().Upload_Retry = 1;
  Client().BackoffFirst = 60;
  Client().BackoffLongest = 3600;
  for (const char* id : {"done-1", "done-2"}) {
    ASSERT_EQ(AddWU(id, 1, 0, 0, 10, 0, 0, 0, 0, 0, "2030-01-01 00:00:00"), 0);
    ASSERT_EQ(SaveWU(id, 1, 0, 10, 10, 1, 2, 3, 4, 5, WU_FINISHED), 0);
  }
  StartThread();
  Client().EV_upload.Set();
  ASSERT_TRUE(thread_->WaitForPasses(1, test::kPassTimeout));
  EXPECT_EQ(server_->Requests(), 1);

  Client().EV_upload.Set();  // a unit finished meanwhile
  EXPECT_FALSE(thread_->WaitForPasses(2, 300ms));
  EXPECT_EQ(server_->Requests(), 1);

  server_->Script({{200, "VELMORANT_ISAPI_UPLOAD\n0\n0\n10\n1\n1\n0\n0\n"}});
  RequestUploadNow();
  ASSERT_TRUE(thread_->WaitForPasses(2, test::kPassTimeout));
  EXPECT_EQ(server_->Requests(), 3);  // both units, one after the other
  // The success ended the back-off: the next automatic pass goes at once.
  Client().EV_upload.Set();
  EXPECT_TRUE(thread_->WaitForPasses(3, test::kPassTimeout));
}

}  // namespace
}  // namespace velmorant
