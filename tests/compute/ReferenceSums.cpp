/*
 * Computes the expected primes and power sums that other tests compare against. Powers and sums
 * are built on six 32-bit limbs, lowest first, where a carry out of the last limb is dropped,
 * which is the reduction modulo 2^192. ToWords then packs the limbs into three 64-bit words.
 * SievePrimes suits ranges near zero, while IsPrime tests single numbers of any 64-bit size.
 */
#include "ReferenceSums.h"

#include <array>

namespace velmorant::testing {
namespace {

using Limbs = std::array<std::uint32_t, 6>;  // little-endian

Limbs FromU64(std::uint64_t v) {
  return {std::uint32_t(v), std::uint32_t(v >> 32), 0, 0, 0, 0};
}

// Schoolbook product that skips limb positions from 6 up, as they are multiples of 2^192. The step
// cannot overflow: (2^32-1)^2 + 2*(2^32-1) is exactly 2^64-1.
Limbs MulLimbs(const Limbs& a, const Limbs& b) {
  Limbs r{};
  for (int i = 0; i < 6; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; i + j < 6; ++j) {
      const std::uint64_t t = std::uint64_t(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = std::uint32_t(t);
      carry = t >> 32;
    }
  }
  return r;
}

Limbs AddLimbs(const Limbs& a, const Limbs& b) {
  Limbs r{};
  std::uint64_t carry = 0;
  for (int i = 0; i < 6; ++i) {
    const std::uint64_t t = std::uint64_t(a[i]) + b[i] + carry;
    r[i] = std::uint32_t(t);
    carry = t >> 32;
  }
  return r;
}

// Words lists its high word first, so w(2), made of limbs 4 and 5, leads.
Words ToWords(const Limbs& l) {
  auto w = [&](int i) { return std::uint64_t(l[2 * i]) | std::uint64_t(l[2 * i + 1]) << 32; };
  return {w(2), w(1), w(0)};
}

// For e = 5 (binary 101) r takes b, skips b^2 and takes b^4. With e = 0 the result is 1, even for
// base 0.
Limbs Pow(std::uint64_t base, std::uint64_t e) {
  // From the low bit up, unlike the slave.
  Limbs r = FromU64(1), b = FromU64(base);
  while (e != 0) {
    if (e & 1) r = MulLimbs(r, b);
    b = MulLimbs(b, b);
    e >>= 1;
  }
  return r;
}

std::uint64_t MulMod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
  return std::uint64_t((unsigned __int128)a * b % m);
}

std::uint64_t PowMod(std::uint64_t a, std::uint64_t e, std::uint64_t m) {
  std::uint64_t r = 1;
  a %= m;
  while (e) {
    if (e & 1) r = MulMod(r, a, m);
    a = MulMod(a, a, m);
    e >>= 1;
  }
  return r;
}

}  // namespace

std::vector<std::uint64_t> SievePrimes(std::uint64_t from, std::uint64_t to) {
  std::vector<bool> composite(to, false);
  std::vector<std::uint64_t> primes;
  for (std::uint64_t i = 2; i < to; ++i) {
    if (composite[i]) continue;
    if (i >= from) primes.push_back(i);
    // Smaller multiples of i already have a smaller prime factor and are marked.
    for (std::uint64_t j = i * i; j < to; j += i) composite[j] = true;
  }
  return primes;
}

bool IsPrime(std::uint64_t n) {
  if (n < 2) return false;
  // Besides being quick, this leaves only odd n above 37, so no base below is a multiple of n.
  for (std::uint64_t p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
    if (n % p == 0) return n == p;
  }
  // Splits n - 1 into d * 2^s with d odd; n = 41 gives d = 5 and s = 3.
  std::uint64_t d = n - 1;
  int s = 0;
  while ((d & 1) == 0) {
    d >>= 1;
    ++s;
  }
  // These twelve bases are known to decide primality for every 64-bit n.
  for (std::uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
    std::uint64_t x = PowMod(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool witness = true;
    for (int i = 1; i < s && witness; ++i) {
      x = MulMod(x, x, n);
      if (x == n - 1) witness = false;
    }
    if (witness) return false;
  }
  return true;
}

Words PowerLimbs(std::uint64_t base, std::uint64_t exponent) {
  return ToWords(Pow(base, exponent));
}

Words PowerSum(const std::vector<std::uint64_t>& primes, std::uint64_t exponent) {
  Limbs sum{};
  for (std::uint64_t p : primes) sum = AddLimbs(sum, Pow(p, exponent));
  return ToWords(sum);
}

}  // namespace velmorant::testing
