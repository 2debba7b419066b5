#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ReferenceSums.h"
#include "compute/PrimeWalk.h"

namespace velmorant::core {
namespace {

const std::atomic<std::uint32_t> kNoAttention{0};

WalkState Walk(std::uint64_t exponent, std::uint64_t to, const WalkState& start) {
  PrimeWalk walk(exponent, to, start);
  while (!walk.Done()) walk.Advance(kNoAttention);
  return walk.State();
}

WalkState Reference(std::uint64_t exponent, std::uint64_t from, std::uint64_t to) {
  const auto primes = testing::SievePrimes(from, to);
  const testing::Words w = testing::PowerSum(primes, exponent);
  return {to, primes.size(), {w.low, w.mid, w.high}};
}

TEST(PrimeWalk, SumsMatchTheSieve) {
  struct Case {
    std::uint64_t exponent, from, to;
  } cases[] = {
      {0, 0, 3'000'000}, {1, 0, 3'000'000},
      {2, 0, 3'000'000}, {3, 0, 3'000'000},
      {1, 2, 3},         {1, 3, 3},
      {1, 0, 0},         {4, 100'000, 200'000},
      {200, 0, 50'000},  {1, 1'000'000, 1'000'003},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Walk(c.exponent, c.to, {c.from, 0, {}}), Reference(c.exponent, c.from, c.to))
        << c.exponent << " [" << c.from << ", " << c.to << ")";
  }
}

// Primes with high halves: the linear sum adds the two 32-bit
// halves apart, the square sum runs two carry chains.
TEST(PrimeWalk, SumsOfLargePrimesMatchTheReference) {
  struct Case {
    std::uint64_t exponent, from, to;
  } cases[] = {
      {1, 1ull << 40, (1ull << 40) + 40'000},
      {2, 1ull << 40, (1ull << 40) + 40'000},
      {1, 1ull << 52, (1ull << 52) + 20'000},
      {2, (1ull << 52) - 10'000, (1ull << 52) + 10'000},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> primes;
    for (std::uint64_t n = c.from; n < c.to; ++n)
      if (testing::IsPrime(n)) primes.push_back(n);
    const testing::Words w = testing::PowerSum(primes, c.exponent);
    EXPECT_EQ(Walk(c.exponent, c.to, {c.from, 0, {}}),
              (WalkState{c.to, primes.size(), {w.low, w.mid, w.high}}))
        << c.exponent << " [" << c.from << ", " << c.to << ")";
  }
}

TEST(PrimeWalk, ResumedWalksEqualOneWalk) {
  // Split points inside buffers, on primes and just after them.
  for (std::uint64_t exponent : {1ull, 3ull, 6ull}) {
    const WalkState whole = Walk(exponent, 5'000'000, {0, 0, {}});
    WalkState at{0, 0, {}};
    for (std::uint64_t split : {2ull, 3ull, 1'000'003ull, 1'000'004ull, 4'999'999ull}) {
      at = Walk(exponent, split, at);
      EXPECT_EQ(at.current, split);
    }
    EXPECT_EQ(Walk(exponent, 5'000'000, at), whole) << exponent;
  }
}

// Pure counts against the known values of pi(x), whole and cut at points inside
// and on the counting steps; the walk of the same range agrees with the count
// where both apply and across the limit above which counting hands over.
TEST(PrimeWalk, CountsEqualTheKnownPrimeCounts) {
  struct Case {
    std::uint64_t from, to, primes;
  } cases[] = {
      {0, 10'000'000'000ull, 455'052'511},  // pi(1e10)
      {0, 1'000'000'000, 50'847'534},       // pi(1e9), one whole step
      {0, 100'000'000, 5'761'455},          // pi(1e8), part of a step
      {100'000'000, 1'000'000'000, 50'847'534 - 5'761'455},
      {0, 2, 0},
      {2, 3, 1},
  };
  for (const Case& c : cases) {
    const WalkState end = Walk(0, c.to, {c.from, 5, {~0ull, 7, 9}});
    // The low word starts at 2^64 - 1: any prime carries into the middle word.
    const std::uint64_t carry = c.primes > 0 ? 1 : 0;
    EXPECT_EQ(end, (WalkState{c.to, 5 + c.primes, {c.primes - 1, 7 + carry, 9}}))
        << "[" << c.from << ", " << c.to << ")";
  }
}

TEST(PrimeWalk, CountsAgreeWithTheWalkAroundTheCountingLimit) {
  struct Case {
    std::uint64_t from, to;
  } cases[] = {
      {kCountLimit - 3'000'000, kCountLimit + 3'000'000},
      {kCountLimit, kCountLimit + 1'000'000},
      {1'000'000'000'000ull - 1'500'000'000, 1'000'000'000'000ull},  // two steps, one partial
  };
  for (const Case& c : cases) {
    const WalkState counted = Walk(0, c.to, {c.from, 0, {}});
    const WalkState walked = Walk(1, c.to, {c.from, 0, {}});
    EXPECT_EQ(counted.current, c.to);
    EXPECT_EQ(counted.count, walked.count) << "[" << c.from << ", " << c.to << ")";
    EXPECT_EQ(counted.sum, (Residue192{walked.count, 0, 0}));
  }
}

// A count resumed from checkpoints inside a step, on its last prime and on its
// end carries on to the same result.
TEST(PrimeWalk, ResumedCountsEqualTheKnownPrimeCount) {
  WalkState at{0, 0, {}};
  for (std::uint64_t split : {123'456'789ull, 999'999'937ull, 999'999'938ull, 1'000'000'000ull}) {
    at = Walk(0, split, at);
    EXPECT_EQ(at.current, split);
  }
  EXPECT_EQ(at, (WalkState{1'000'000'000, 50'847'534, {50'847'534, 0, 0}}));
}

TEST(PrimeWalk, CarriesOnFromTheGivenCountAndSum) {
  const WalkState start{100, 7, {~0ull, ~0ull, 5}};
  const WalkState end = Walk(1, 110, start);  // primes 101, 103, 107, 109
  EXPECT_EQ(end, (WalkState{110, 11, {101 + 103 + 107 + 109 - 1, 0, 6}}));
}

TEST(PrimeWalk, AttentionStopsBetweenBuffersAtAValidPosition) {
  std::atomic<std::uint32_t> attention{1};
  PrimeWalk walk(1, 1'000'000, {0, 0, {}});
  walk.Advance(attention);  // raised before the first buffer: nothing done
  EXPECT_EQ(walk.State(), (WalkState{0, 0, {}}));
  EXPECT_FALSE(walk.Done());
}

TEST(PrimeWalk, NothingLiesBeyondTheLastPrimeBelowTwoToTheSixtyFour) {
  // Starts past 2^64 - 59: no sieve is set up, the unit is done at once.
  const WalkState end = Walk(1, ~0ull, {kLastPrime64 + 1, 3, {1, 2, 3}});
  EXPECT_EQ(end, (WalkState{~0ull, 3, {1, 2, 3}}));
}

}  // namespace
}  // namespace velmorant::core
