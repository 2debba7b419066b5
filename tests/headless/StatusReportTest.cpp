/*
 * Checks the status text about processor slots, work units and the account: the estimate of CPU
 * time left, the duration format, and two whole reports, one from the running state and one from
 * the cache file. The fixture fills the global client state with three slots and an account, and
 * the report tests add their units to it. As the state is shared by the process, it is reset
 * before and after each of these tests.
 */
#include <gtest/gtest.h>

#include "app/TempDir.h"
#include "cache/CacheFile.h"
#include "cache/CacheTestSupport.h"
#include "headless/StatusReport.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"

namespace velmorant {
namespace {

constexpr std::int64_t kSecond = 10'000'000;  // CPU time counts 100 ns units

TEST(StatusReport, TimeLeftFollowsTheRateSoFar) {
  // The expected values follow cpu * (to - current) / (current - from): 30 s for 250 steps with
  // 750 to go gives 90 s. With no step done or no time known there is no rate, and the result is
  // -1.
  const struct {
    std::int64_t from, current, to, cpu, left;
  } cases[] = {
      {0, 250, 1000, 30 * kSecond, 90 * kSecond},  // a quarter in 30 s: 90 s to go
      {1000, 1500, 2000, 10 * kSecond, 10 * kSecond},
      {0, 1000, 1000, 10 * kSecond, 0},  // done
      {0, 0, 1000, 10 * kSecond, -1},    // nothing done: no rate yet
      {0, 500, 1000, 0, -1},             // a resumed unit without its time
  };
  for (const auto& c : cases)
    EXPECT_EQ(EstimatedCpuTimeLeft(c.from, c.current, c.to, c.cpu), c.left)
        << c.from << " " << c.current << " " << c.to;
  EXPECT_EQ(FormatDuration(-1), "-");
  // Hours appear only when there are some: 3725 s is 3600 + 2 * 60 + 5, so 1:02:05 with padded
  // minutes.
  EXPECT_EQ(FormatDuration(90 * kSecond), "1:30");
  EXPECT_EQ(FormatDuration(3725 * kSecond), "1:02:05");
}

class StatusReportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetClientStateForTests();
    ClientState& c = Client();
    c.DeviceInfo.ProcessorCount = 3;
    c.Name.Set(u"alice");
    // More than 32 bits can hold, so a credit narrowed on its way to the report would show.
    c.Credit = 12'345'678'901;
    c.DownloadNumber = 7;
    c.UploadNumber = 5;
    c.CacheNumber = 2;
    for (int i = 0; i < 3; ++i) c.ProcessorSettings[i].Init = true;
    c.ProcessorSettings[0].Enable = true;
    c.ProcessorSettings[1].Enable = false;
    c.ProcessorSettings[2].Init = false;
  }
  void TearDown() override { ResetClientStateForTests(); }
};

TEST_F(StatusReportFixture, RunningClientShowsEachSlotAndTheAccount) {
  ProcessorRuntime& r = Client().ProcessorRuntime[0];
  r.State = Processing;
  r.ID.Set("wu-7");
  r.From = 0;
  r.Current = 250;
  r.To = 1000;
  r.CpuTime = 30 * kSecond;
  Client().ProcessorRuntime[1].State = Ready;
  EXPECT_EQ(FormatRunningStatus(),
            "P0  Processing  enabled  unit wu-7  25.00%  used 0:30  remaining 1:30\n"
            "P1  Ready  disabled\n"
            "P2  Uninitialized  not used\n"
            "User alice: credit 12345678901, downloaded 7, uploaded 5, in cache 2\n");
}

TEST_F(StatusReportFixture, StoppedClientShowsTheCachedUnits) {
  velmorant::testing::TempDir dir("vm-status");
  velmorant::testing::Record half = velmorant::testing::Unit("wu-half");
  // Progress counts from From, not from zero: 500 of 1000 steps is 50.00%, where 1500 / 2000 would
  // give 75%.
  half.From = 1000;
  half.Current = 1500;
  half.To = 2000;
  half.CpuTime = 20 * kSecond;
  velmorant::testing::Record done = velmorant::testing::Unit("wu-done", WU_FINISHED);
  done.Current = done.To;
  done.CpuTime = 65 * kSecond;
  velmorant::testing::WriteText(dir / "cache.txt", half.Line() + done.Line());
  // LoadCache takes no path, so the state must hold it first.
  Client().CachePath.Set(Utf8ToUtf16(dir / "cache.txt"));
  ASSERT_EQ(LoadCache(), 0);
  EXPECT_EQ(FormatStoredStatus(),
            "P0  Stopped  enabled\n"
            "P1  Stopped  disabled\n"
            "P2  Stopped  not used\n"
            "Unit wu-half  unfinished  50.00%  used 0:20  remaining 0:20  expires " +
                half.ExpireDate +
                "\n"
                "Unit wu-done  finished, to upload  used 1:05\n"
                "User alice: credit 12345678901, downloaded 7, uploaded 5, in cache 2\n");
}

}  // namespace
}  // namespace velmorant
