#pragma once

// Plain, slow and independent reference values for the slave's sums: a sieve
// of Eratosthenes, Miller-Rabin for 64-bit numbers, and arithmetic modulo 2^192
// on six 32-bit limbs.

#include <cstdint>
#include <vector>

namespace velmorant::testing {

struct Words {
  std::uint64_t high = 0, mid = 0, low = 0;
  friend bool operator==(const Words&, const Words&) = default;
};

// The primes p with from <= p < to (to small enough to sieve).
std::vector<std::uint64_t> SievePrimes(std::uint64_t from, std::uint64_t to);
bool IsPrime(std::uint64_t n);
Words PowerLimbs(std::uint64_t base, std::uint64_t exponent);
// Sum of p^exponent mod 2^192 over `primes`.
Words PowerSum(const std::vector<std::uint64_t>& primes, std::uint64_t exponent);

}  // namespace velmorant::testing
