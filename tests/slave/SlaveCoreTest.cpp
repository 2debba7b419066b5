// The shipped compute slave under the client's supervision: launch, begin, progress and
// the exact final result in the cache.

#include "state/ClientState.h"
#include "cache/CacheOperations.h"
#include "slave/SlaveTestSupport.h"

namespace velmorant::testing {
namespace {

using namespace std::chrono_literals;

class SlaveCore : public SlaveFixture {};

TEST_F(SlaveCore, ComputesAWorkUnitToItsExactResult) {
  struct Case {
    std::int64_t param, from, to, low, opn;
  } cases[] = {
      {0, 0, 1'000'000, 78'498, 78'498},          // primes below 10^6
      {1, 0, 1'000'000, 37'550'402'023, 78'498},  // and their sum
      {0, 1'000'000, 2'000'000, 70'435, 70'435},  // primes in [10^6, 2*10^6)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    ClientDir dir(RealSlavePath(), "Velmorant client");
    Prepare(dir, 1);
    AddWorkUnit("core", c.param, c.from, c.to);
    AddSlot(0);
    OnLoop([&] {
      Controller(0).OnInitDialog();
      Controller(0).OnTimer(0);
    });
    ASSERT_EQ(View(0).TextNow(IDC_STATUS), u"en-ready");
    ASSERT_TRUE(WaitUntil([&] { return CachedRecord("core").State == WU_FINISHED; }, 60s));
    const WorkUnit r = CachedRecord("core");
    EXPECT_EQ(r.Current, c.to);
    EXPECT_EQ(r.High, 0);
    EXPECT_EQ(r.Mid, 0);
    EXPECT_EQ(r.Low, c.low);
    EXPECT_EQ(r.Opn, c.opn);
    EXPECT_TRUE(WaitUntil([&] { return View(0).TextNow(IDC_PERCENT) == u"100.00%"; }));
    Restart();
  }
}

}  // namespace
}  // namespace velmorant::testing
