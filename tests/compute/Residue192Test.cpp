/*
 * Checks the 192-bit arithmetic at word boundaries and against the limb-based reference. Products
 * are also checked against each other through the power laws, so Multiply, MultiplySmall and Power
 * have to agree.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ReferenceSums.h"
#include "compute/Residue192.h"

namespace velmorant::core {
namespace {

constexpr std::uint64_t kMax = ~0ull;

// The word order turns round here: Residue192 starts with the low word, Words with the high one.
Residue192 FromWords(const testing::Words& w) {
  return {w.low, w.mid, w.high};
}

TEST(Residue192, AddCarriesThroughAllWordsAndWraps) {
  struct Case {
    Residue192 a, b, sum;
  } cases[] = {
      {{kMax, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {{kMax, kMax, 0}, {1, 0, 0}, {0, 0, 1}},
      {{kMax, kMax, kMax}, {1, 0, 0}, {0, 0, 0}},
      {{kMax, kMax, kMax}, {kMax, kMax, kMax}, {kMax - 1, kMax, kMax}},
      {{5, 6, 7}, {0, kMax, 1}, {5, 5, 9}},
  };
  // In the fourth case (2^192-1) * 2 is 2^193-2, which wraps to 2^192-2, so only the low word
  // drops to kMax - 1.
  for (const Case& c : cases) EXPECT_EQ(Add(c.a, c.b), c.sum);
}

TEST(Residue192, PowersMatchTheLimbReference) {
  // 2^191 sets the topmost bit and 2^192 wraps to zero; 0^0 counts as 1.
  struct Case {
    std::uint64_t base, exponent;
  } cases[] = {
      {3, 0},
      {0, 0},
      {0, 5},
      {2, 63},
      {2, 64},
      {2, 191},
      {2, 192},
      {2, 1000},
      {3, 5},
      {7, 77},
      {kMax, 2},
      {kMax, 3},
      {kMax, 4},
      {18446744073709551557ull, 3},
      {18446744073709551557ull, 123456789},
      {1'000'000'007, kMax},
      {999'999'937, 1ull << 62},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Power(c.base, c.exponent), FromWords(testing::PowerLimbs(c.base, c.exponent)))
        << c.base << "^" << c.exponent;
  }
  // 4294967311 is 2^32 + 15, so its square already needs more than 64 bits.
  for (std::uint64_t p : {std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{4294967311}, kMax})
    EXPECT_EQ(Cube(p), FromWords(testing::PowerLimbs(p, 3))) << p;
}

TEST(Residue192, MultiplyIsCommutativeAndMatchesPowers) {
  // Both powers exceed 2^192, so the factors are already reduced residues.
  const Residue192 a = Power(0x9E3779B97F4A7C15ull, 5), b = Power(0xC2B2AE3D27D4EB4Full, 7);
  EXPECT_EQ(Multiply(a, b), Multiply(b, a));
  const Residue192 p7 = Power(1234567891, 7);
  EXPECT_EQ(Multiply(Power(1234567891, 3), Power(1234567891, 4)), p7);
  EXPECT_EQ(MultiplySmall(Power(1234567891, 6), 1234567891), p7);
}

}  // namespace
}  // namespace velmorant::core
