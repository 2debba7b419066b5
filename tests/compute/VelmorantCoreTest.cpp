// The slave executable driven through a real channel, as the client drives it.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "ReferenceSums.h"
#include "SlaveHarness.h"

namespace velmorant::testing {
namespace {

constexpr Millis kReady{5000};
constexpr Millis kAnswer{2000};
// Short intervals; and the normal policy, so that busy test machines do not
// starve the computation (the idle policy itself is checked once, below).
const std::vector<std::string> kFast{"--refresh-ms", "20", "--save-ms", "60", "--keep-priority"};

constexpr std::int64_t S(std::uint64_t v) {
  return std::bit_cast<std::int64_t>(v);
}
Words WordsOf(const ProgressBlock& b) {
  return {std::uint64_t(b.High), std::uint64_t(b.Mid), std::uint64_t(b.Low)};
}

struct Transcript {
  std::vector<SlaveMessage> messages;
  ProgressBlock final{};
};

// Collects messages until MSG_FINISH (acknowledging each) or `timeout`.
Transcript Collect(SlaveHarness& slave, Millis timeout) {
  Transcript run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto m = slave.NextMessage(Millis(200));
    if (!m) continue;
    run.messages.push_back(*m);
    if (m->code == MSG_FINISH) {
      run.final = m->final;
      return run;
    }
    if (m->code == MSG_ERROR) break;
  }
  ADD_FAILURE() << "no MSG_FINISH";
  return run;
}

ProgressBlock Compute(const WorkUnitValues& unit, Millis timeout = Millis(20000)) {
  SlaveHarness slave({kFast});
  EXPECT_TRUE(slave.WaitReady(kReady));
  EXPECT_EQ(slave.Command(CMD_BEGINCOMP, unit, kAnswer), 0);
  return Collect(slave, timeout).final;
}

TEST(VelmorantCore, ReadyAtIdlePriority) {
  struct Case {
    std::vector<std::string> arguments;
    int policy;
  } cases[] = {{{}, SCHED_IDLE}, {{"--keep-priority"}, SCHED_OTHER}};
  for (const Case& c : cases) {
    SlaveHarness slave({c.arguments});
    ASSERT_TRUE(slave.WaitReady(kReady));
    EXPECT_EQ(::sched_getscheduler(slave.Pid()), c.policy);
    EXPECT_EQ(slave.Command(CMD_STOPCOMP, {}, kAnswer), 0);  // nothing to stop
  }
}

struct RefusedCase {
  const char* name;
  std::uint32_t code;
  WorkUnitValues values;
  std::int32_t result;
};

TEST(VelmorantCore, RefusesUnknownCommandsAndInvalidUnits) {
  const RefusedCase cases[] = {
      {"unknown code", 7, Unit(1, 0, 100), 1},
      {"negative Param", CMD_BEGINCOMP, Unit(-1, 0, 100), 2},
      {"Current beyond To", CMD_BEGINCOMP, {1, 0, 200, 100, 0, 0, 0, 0, 0}, 2},
      {"Current before From", CMD_BEGINCOMP, {1, 50, 10, 100, 0, 0, 0, 0, 0}, 2},
  };
  SlaveHarness slave;
  ASSERT_TRUE(slave.WaitReady(kReady));
  for (const RefusedCase& c : cases) {
    EXPECT_EQ(slave.Command(c.code, c.values, kAnswer), c.result) << c.name;
    EXPECT_FALSE(slave.NextMessage(Millis(50))) << c.name;
  }
}

struct ExactCase {
  std::int64_t param;
  std::uint64_t from, to;
};

TEST(VelmorantCore, FinishesWithTheReferenceSums) {
  const ExactCase cases[] = {
      {0, 0, 2'000'000},
      {1, 0, 2'000'000},
      {2, 0, 2'000'000},
      {3, 0, 2'000'000},
      {3, 999'983, 1'999'993},
      {5, 0, 30'000},
      {64, 0, 30'000},
      {191, 0, 30'000},
      {193, 2, 30'000},
      {1, 24, 29},
      {1, 0, 2},
      {2, 2, 3},
      {1, 7, 7},
      {7, 1'000'000, 1'000'000},
  };
  SlaveHarness slave({kFast});
  ASSERT_TRUE(slave.WaitReady(kReady));
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "Param " << c.param << " [" << c.from << ", " << c.to << ")");
    const auto primes = SievePrimes(c.from, c.to);
    ASSERT_EQ(slave.Command(CMD_BEGINCOMP, Unit(c.param, S(c.from), S(c.to)), kAnswer), 0);
    const Transcript run = Collect(slave, Millis(10000));
    EXPECT_EQ(run.final.Current, S(c.to));
    EXPECT_EQ(run.final.Opn, S(primes.size()));
    EXPECT_EQ(WordsOf(run.final), PowerSum(primes, c.param));
    EXPECT_GE(run.final.CpuTime, 0);
  }
}

TEST(VelmorantCore, PrimesBelowOneBillion) {
  const ProgressBlock count = Compute(Unit(0, 0, 1'000'000'000));
  EXPECT_EQ(count.Opn, 50847534);
  EXPECT_EQ(WordsOf(count), (Words{0, 0, 50847534}));
  const ProgressBlock sum = Compute(Unit(1, 0, 1'000'000'000));
  EXPECT_EQ(sum.Opn, 50847534);
  EXPECT_EQ(WordsOf(sum), (Words{0, 0, 24739512092254535ull}));
}

TEST(VelmorantCore, ReportsProgressAndCheckpointsInOrder) {
  SlaveHarness slave({kFast});
  ASSERT_TRUE(slave.WaitReady(kReady));
  const WorkUnitValues unit{1, 0, 0, 1'000'000'000, 0, 5'000'000, 0, 0, 0};  // 0.5 s carried over
  ASSERT_EQ(slave.Command(CMD_BEGINCOMP, unit, kAnswer), 0);
  const Transcript run = Collect(slave, Millis(20000));
  int refreshes = 0, saves = 0;
  ProgressBlock previous{0, 0, unit.CpuTime, 0, 0, 0};
  for (const SlaveMessage& m : run.messages) {
    const ProgressBlock& b = m.code == MSG_REFRESH ? m.progress
                             : m.code == MSG_SAVE  ? m.checkpoint
                                                   : m.final;
    refreshes += m.code == MSG_REFRESH;
    saves += m.code == MSG_SAVE;
    EXPECT_EQ(m.ackAfter, m.code == MSG_REFRESH ? 0 : 1);
    EXPECT_GE(b.Current, previous.Current);
    EXPECT_GE(b.Opn, previous.Opn);
    EXPECT_GE(b.CpuTime, previous.CpuTime);
    EXPECT_LE(b.Current, unit.To);
    previous = b;
  }
  EXPECT_GT(refreshes, 0);
  EXPECT_GT(saves, 0);
  EXPECT_EQ(run.messages.back().code, MSG_FINISH);
  EXPECT_EQ(run.final.Current, unit.To);
  EXPECT_EQ(WordsOf(run.final), (Words{0, 0, 24739512092254535ull}));
  EXPECT_GT(run.final.CpuTime, unit.CpuTime);
}

// Takes and acknowledges messages on a thread of its own while a command is
// under way, as the client's monitor thread does; a slave waiting for an
// acknowledgement would otherwise wait for the command's own caller.
class Acknowledger {
 public:
  explicit Acknowledger(SlaveHarness& slave)
      : slave_(slave), thread_([this] {
          while (!done_.load()) {
            if (auto m = slave_.NextMessage(Millis(5))) messages_.push_back(*m);
          }
        }) {}
  Acknowledger(const Acknowledger&) = delete;
  Acknowledger& operator=(const Acknowledger&) = delete;
  ~Acknowledger() { Finish(); }

  // Ends the thread and adds what was signalled by now: everything sent before
  // the command's answer.
  std::vector<SlaveMessage> Finish() {
    if (thread_.joinable()) {
      done_.store(true);
      thread_.join();
      while (auto m = slave_.NextMessage(Millis(0))) messages_.push_back(*m);
    }
    return messages_;
  }

 private:
  SlaveHarness& slave_;
  std::atomic<bool> done_{false};
  std::vector<SlaveMessage> messages_;
  std::thread thread_;
};

// Stops at the first message of each of several runs, carries on from the
// checkpoint sent with each stop, and then lets the unit finish: the result
// equals an uninterrupted run. On a fast or a busy machine the unit may end
// before the last stop; the result is then its final message.
TEST(VelmorantCore, StopAnswersQuicklyAndResumesExactly) {
  const WorkUnitValues units[] = {Unit(1, 0, 1'000'000'000),
                                  Unit(3, 1'000'000'000'000, 1'000'300'000'000)};
  for (const WorkUnitValues& unit : units) {
    SCOPED_TRACE(::testing::Message() << "Param " << unit.Param);
    const ProgressBlock whole = Compute(unit);
    SlaveHarness slave({kFast});
    ASSERT_TRUE(slave.WaitReady(kReady));
    WorkUnitValues at = unit;
    std::optional<ProgressBlock> end;
    for (int stops = 0; stops < 5 && !end; ++stops) {
      ASSERT_EQ(slave.Command(CMD_BEGINCOMP, at, kAnswer), 0);
      const auto first = slave.NextMessage(Millis(5000));
      ASSERT_TRUE(first);
      if (first->code == MSG_FINISH) {
        end = first->final;
        break;
      }
      Acknowledger acknowledger(slave);
      Millis elapsed{};
      ASSERT_EQ(slave.Command(CMD_STOPCOMP, at, kAnswer, &elapsed), 0);
      EXPECT_LT(elapsed, Millis(100));
      // The unit's last message is already out when the answer comes.
      const std::vector<SlaveMessage> during = acknowledger.Finish();
      ASSERT_FALSE(during.empty());
      const SlaveMessage& last = during.back();
      ASSERT_TRUE(last.code == MSG_SAVE || last.code == MSG_FINISH) << last.code;
      EXPECT_FALSE(slave.NextMessage(Millis(30))) << "nothing follows the stop";
      if (last.code == MSG_FINISH) {
        end = last.final;
        break;
      }
      EXPECT_GE(last.checkpoint.Current, at.Current);
      EXPECT_GT(last.checkpoint.CpuTime, at.CpuTime);
      EXPECT_LT(last.checkpoint.Current, unit.To);
      at = Resume(unit, last.checkpoint);
    }
    if (!end) {
      ASSERT_EQ(slave.Command(CMD_BEGINCOMP, at, kAnswer), 0);
      end = Collect(slave, Millis(20000)).final;
    }
    EXPECT_EQ(end->Current, whole.Current);
    EXPECT_EQ(end->Opn, whole.Opn);
    EXPECT_EQ(WordsOf(*end), WordsOf(whole));
  }
}

TEST(VelmorantCore, KilledSlaveResumesFromItsLastCheckpoint) {
  const WorkUnitValues unit = Unit(2, 0, 1'000'000'000);
  const ProgressBlock whole = Compute(unit);
  std::optional<ProgressBlock> checkpoint;
  {
    SlaveHarness slave({kFast});
    ASSERT_TRUE(slave.WaitReady(kReady));
    ASSERT_EQ(slave.Command(CMD_BEGINCOMP, unit, kAnswer), 0);
    while (!checkpoint) {
      const auto m = slave.NextMessage(Millis(5000));
      ASSERT_TRUE(m);
      ASSERT_NE(m->code, MSG_FINISH);
      if (m->code == MSG_SAVE) checkpoint = m->checkpoint;
    }
    slave.Kill();
    EXPECT_EQ(slave.WaitExit(kAnswer), 128 + SIGKILL);
  }
  EXPECT_LT(checkpoint->Current, unit.To);
  const ProgressBlock resumed = Compute(Resume(unit, *checkpoint));
  EXPECT_EQ(resumed.Opn, whole.Opn);
  EXPECT_EQ(WordsOf(resumed), WordsOf(whole));
  EXPECT_GE(resumed.CpuTime, checkpoint->CpuTime);
}

TEST(VelmorantCore, EndsOnAnUnknownChannelVersion) {
  for (std::uint32_t version : {0u, 0x00010300u, 0x00010401u}) {
    HarnessOptions options;
    options.version = version;
    SlaveHarness slave(options);
    EXPECT_EQ(slave.WaitExit(kReady), EXIT_VERMISMATCH) << std::hex << version;
    EXPECT_FALSE(slave.WaitReady(Millis(0)));
  }
}

TEST(VelmorantCore, EndsForGoodWithoutAChannel) {
  struct Case {
    std::vector<std::string> arguments;
    bool descriptor;
  } cases[] = {
      {{}, false},                    // no descriptor at all
      {{"--refresh-ms", "x"}, true},  // malformed option
      {{"999"}, false},               // not an open descriptor
  };
  for (const Case& c : cases) {
    HarnessOptions options;
    options.arguments = c.arguments;
    options.lastArgument = c.descriptor;
    SlaveHarness slave(options);
    EXPECT_EQ(slave.WaitExit(kReady), EXIT_PROCESSDOWN);
  }
}

// A forked child plays the client; the slave must notice its end within a second
// whatever it is doing, even inside the sieve's slow set-up near 2^64.
TEST(VelmorantCore, EndsSoonAfterTheClient) {
  const std::optional<WorkUnitValues> work[] = {
      std::nullopt,
      Unit(1, 0, 1'000'000'000'000),
      Unit(1, S(18446744073709549616ull), S(18446744073709551615ull)),
  };
  for (const auto& unit : work) {
    const pid_t client = ::fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
      for (;;) {
        ::pause();
      }
    }
    HarnessOptions options;
    options.client = client;
    SlaveHarness slave(options);
    ASSERT_TRUE(slave.WaitReady(kReady));
    if (unit) {
      ASSERT_EQ(slave.Command(CMD_BEGINCOMP, *unit, kAnswer), 0);
    }
    ::usleep(100'000);
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
    const auto code = slave.WaitExit(Millis(1000));
    EXPECT_TRUE(code.has_value()) << (unit ? unit->From : -1);
  }
}

// The sieve cannot be interrupted while it sets up near 2^64 (seconds), yet a stop
// is answered at once with the unit's starting point as its checkpoint.
TEST(VelmorantCore, StopAnswersQuicklyDuringTheSieveSetUp) {
  const WorkUnitValues unit{1,
                            S(18446744073709549616ull),
                            S(18446744073709549616ull),
                            S(18446744073709551615ull),
                            12,
                            3456,
                            1,
                            2,
                            3};
  SlaveHarness slave({kFast});
  ASSERT_TRUE(slave.WaitReady(kReady));
  ASSERT_EQ(slave.Command(CMD_BEGINCOMP, unit, kAnswer), 0);
  ::usleep(300'000);
  while (slave.NextMessage(Millis(0))) {
  }
  Millis elapsed{};
  ASSERT_EQ(slave.Command(CMD_STOPCOMP, unit, kAnswer, &elapsed), 0);
  EXPECT_LT(elapsed, Millis(100));
  const auto save = slave.NextMessage(Millis(0));
  ASSERT_TRUE(save);
  EXPECT_EQ(save->code, MSG_SAVE);
  EXPECT_EQ(save->checkpoint.Current, unit.Current);
  EXPECT_EQ(save->checkpoint.Opn, unit.Opn);
  EXPECT_EQ(WordsOf(save->checkpoint), (Words{1, 2, 3}));
  EXPECT_GT(save->checkpoint.CpuTime, unit.CpuTime);
}

// libprimesieve cannot go past the last prime below 2^64 (2^64 - 59); units that
// reach it end there. Both run at once: each sieve set-up takes seconds.
TEST(VelmorantCore, UnitsEndingAtTwoToTheSixtyFour) {
  constexpr std::uint64_t kFrom = 18446744073709550616ull;  // 2^64 - 1000
  struct Case {
    std::int64_t param;
    std::uint64_t to;
  } cases[] = {{3, 18446744073709551615ull}, {1, 18446744073709551557ull}};
  std::vector<std::unique_ptr<SlaveHarness>> slaves;
  for (const Case& c : cases) {
    slaves.push_back(std::make_unique<SlaveHarness>(HarnessOptions{kFast}));
    ASSERT_TRUE(slaves.back()->WaitReady(kReady));
    ASSERT_EQ(slaves.back()->Command(CMD_BEGINCOMP, Unit(c.param, S(kFrom), S(c.to)), kAnswer), 0);
  }
  for (std::size_t i = 0; i < slaves.size(); ++i) {
    std::vector<std::uint64_t> primes;
    for (std::uint64_t n = kFrom; n < cases[i].to; ++n)
      if (IsPrime(n)) primes.push_back(n);
    const Transcript run = Collect(*slaves[i], Millis(60000));
    // The sieve's set-up takes seconds here; refreshes go on meanwhile.
    EXPECT_GT(std::count_if(run.messages.begin(), run.messages.end(),
                            [](const SlaveMessage& m) { return m.code == MSG_REFRESH; }),
              0);
    EXPECT_EQ(run.final.Current, S(cases[i].to));
    EXPECT_EQ(run.final.Opn, S(primes.size()));
    EXPECT_EQ(WordsOf(run.final), PowerSum(primes, cases[i].param));
  }
}

}  // namespace
}  // namespace velmorant::testing
