#include <gtest/gtest.h>

#include <cstdint>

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
