// The check that every slave message passes before anything of it is stored.
#include <gtest/gtest.h>

#include <vector>

#include "slave/SlaveMessageCheck.h"

namespace velmorant {
namespace {

// Feeds hand-made messages to SlaveMessageCheck and compares its verdicts, with no slave process
// or cache involved. Begin names a unit and the values it starts from, and Check then judges each
// message against the unit's range and the counters accepted so far, so the order of calls
// matters. The count of rejected launches outlives Begin, which the last test relies on. Both
// bounds lie above 2^32, so positions need their full 64 bits.
constexpr std::int64_t kFrom = 25000000000;
constexpr std::int64_t kTo = 25001000000;

// The defaults describe a fresh unit standing at From with zero counters; other arguments describe
// one resumed partway.
WorkUnitValues Unit(std::int64_t current = kFrom, std::int64_t opn = 0, std::int64_t cpu = 0) {
  return WorkUnitValues{2, kFrom, current, kTo, opn, cpu, 0, 0, 0};
}

// The same block goes into all three places, so the values under test are found whichever one the
// code makes Check read.
SlaveMessage Message(std::uint32_t code, std::int64_t current, std::int64_t opn, std::int64_t cpu) {
  SlaveMessage m{};
  m.code = code;
  const ProgressBlock b{current, opn, cpu, 1, 2, 3};
  m.progress = b;
  m.checkpoint = b;
  m.final = b;
  return m;
}

using V = MessageVerdict;

// A checkpoint may stand at To but not at To + 1, and a finish short of To is rejected. Counters
// may repeat but not fall: after 100 operations a message with 99 is rejected.
TEST(SlaveMessageCheck, EachImpossibleFieldIsRejected) {
  struct Step {
    std::uint32_t code;
    std::int64_t current, opn, cpu;
    V verdict;
  };
  struct Case {
    const char* name;
    // These values are the first baseline: a unit resumed with 400 operations makes 399 impossible
    // in its very first message.
    WorkUnitValues begin;
    std::vector<Step> steps;
  } cases[] = {
      {"a plausible run",
       Unit(),
       {{MSG_REFRESH, kFrom + 10, 5, 100, V::Apply},
        {MSG_SAVE, kFrom + 20, 9, 200, V::Apply},
        {MSG_SAVE, kFrom + 20, 9, 200, V::Apply},  // nothing new is not going back
        {MSG_FINISH, kTo, 50, 900, V::Apply}}},
      {"finish one past From with a negative count",
       Unit(),
       {{MSG_FINISH, kFrom + 1, -42, 10, V::Reject}}},
      {"finish before the end", Unit(), {{MSG_FINISH, kTo - 1, 5, 10, V::Reject}}},
      {"checkpoint far past To", Unit(), {{MSG_SAVE, 4573372003662423184, 5, 10, V::Reject}}},
      {"checkpoint one past To", Unit(), {{MSG_SAVE, kTo + 1, 5, 10, V::Reject}}},
      {"checkpoint at To is possible", Unit(), {{MSG_SAVE, kTo, 5, 10, V::Apply}}},
      {"progress before From", Unit(), {{MSG_REFRESH, kFrom - 1, 5, 10, V::Reject}}},
      {"negative operations", Unit(), {{MSG_SAVE, kFrom + 5, -1, 10, V::Reject}}},
      {"negative CPU time", Unit(), {{MSG_REFRESH, kFrom + 5, 1, -1, V::Reject}}},
      {"operations going back",
       Unit(),
       {{MSG_REFRESH, kFrom + 5, 100, 10, V::Apply}, {MSG_SAVE, kFrom + 6, 99, 11, V::Reject}}},
      {"CPU time going back",
       Unit(),
       {{MSG_SAVE, kFrom + 5, 100, 50, V::Apply}, {MSG_REFRESH, kFrom + 6, 101, 49, V::Reject}}},
      {"counters below those the unit resumed with",
       Unit(kFrom + 500, 400, 7000),
       {{MSG_SAVE, kFrom + 600, 399, 8000, V::Reject}}},
      {"after a rejection nothing more is taken",
       Unit(),
       {{MSG_SAVE, kTo + 5, 1, 1, V::Reject}, {MSG_SAVE, kFrom + 5, 1, 1, V::Drop}}},
      {"after the finish nothing more is taken",
       Unit(),
       {{MSG_FINISH, kTo, 1, 1, V::Apply}, {MSG_SAVE, kFrom + 5, 2, 2, V::Drop}}},
      {"errors and unknown codes carry no values",
       Unit(),
       {{MSG_ERROR, -1, -1, -1, V::Apply}, {0x7777, kTo + 9, -9, -9, V::Apply}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new checker, because a rejection or a finish makes it drop the values that
    // follow.
    SlaveMessageCheck check;
    check.Begin("wu", c.begin);
    for (const Step& s : c.steps) {
      EXPECT_EQ(check.Check(Message(s.code, s.current, s.opn, s.cpu)), s.verdict)
          << check.LastReason();
    }
  }
}

TEST(SlaveMessageCheck, NoValuesAreTakenBeforeTheFirstUnit) {
  SlaveMessageCheck check;
  // Without a unit there is no range to judge by, so the values are dropped rather than rejected.
  EXPECT_EQ(check.Check(Message(MSG_SAVE, 5, 1, 1)), V::Drop);
  EXPECT_EQ(check.Check(Message(MSG_ERROR, 0, 0, 0)), V::Apply);
}

// A unit whose launches are rejected again and again is set aside on the third; a
// launch that finishes it, or another unit in between, starts the count afresh.
TEST(SlaveMessageCheck, RepeatedRejectionsSetTheUnitAside) {
  struct Case {
    const char* name;
    std::vector<const char*> launches;  // unit id, or "+id" for a launch that finishes
    V last;
  } cases[] = {
      {"three in a row", {"a", "a", "a"}, V::SetAside},
      {"two in a row", {"a", "a"}, V::Reject},
      {"another unit between", {"a", "a", "b", "a"}, V::Reject},
      {"a good launch between", {"a", "a", "+a", "a", "a"}, V::Reject},
      {"six in a row set it aside twice", {"a", "a", "a", "a", "a", "a"}, V::SetAside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlaveMessageCheck check;
    // Each launch overwrites the verdict, so only the last one is compared. For a, a, b, a the
    // count runs 1, 2, 1, 1 and ends in Reject.
    V verdict = V::Apply;
    for (const char* launch : c.launches) {
      const bool good = launch[0] == '+';
      // Skipping the plus sign gives good and bad launches the same unit id. Begin also reopens
      // the checker, which would otherwise answer Drop after the previous launch.
      check.Begin(good ? launch + 1 : launch, Unit());
      verdict =
          check.Check(good ? Message(MSG_FINISH, kTo, 1, 1) : Message(MSG_FINISH, kFrom + 1, 1, 1));
    }
    EXPECT_EQ(verdict, c.last);
  }
}

}  // namespace
}  // namespace velmorant
