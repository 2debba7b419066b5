#pragma once

// Arithmetic modulo 2^192 on three 64-bit words. A work unit's result is such a
// number; the channel and the cache carry its words as High, Mid and Low.

#include <cstdint>

namespace velmorant::core {

struct Residue192 {
  std::uint64_t low = 0;
  std::uint64_t mid = 0;
  std::uint64_t high = 0;

  friend bool operator==(const Residue192&, const Residue192&) = default;
};

// acc += (w2:w1:w0) mod 2^192. The words are passed and returned in registers:
// written with __int128 and carry tests, g++ keeps the sum in memory inside the
// prime loop, which costs a large share of the loop's speed.
inline void AddWords(std::uint64_t& low, std::uint64_t& mid, std::uint64_t& high, std::uint64_t w0,
                     std::uint64_t w1, std::uint64_t w2) {
#if defined(__x86_64__)
  asm("addq %[w0], %[lo]\n\t"
      "adcq %[w1], %[mi]\n\t"
      "adcq %[w2], %[hi]"
      : [lo] "+r"(low), [mi] "+r"(mid), [hi] "+r"(high)
      : [w0] "rme"(w0), [w1] "rme"(w1), [w2] "rme"(w2)
      : "cc");
#else
  const unsigned __int128 s0 = static_cast<unsigned __int128>(low) + w0;
  const unsigned __int128 s1 = static_cast<unsigned __int128>(mid) + w1 + (s0 >> 64);
  low = static_cast<std::uint64_t>(s0);
  mid = static_cast<std::uint64_t>(s1);
  high = high + w2 + static_cast<std::uint64_t>(s1 >> 64);
#endif
}

inline Residue192 Add(Residue192 a, const Residue192& b) {
  AddWords(a.low, a.mid, a.high, b.low, b.mid, b.high);
  return a;
}

// a * b mod 2^192.
inline Residue192 Multiply(const Residue192& a, const Residue192& b) {
  using U128 = unsigned __int128;
  const U128 t00 = static_cast<U128>(a.low) * b.low;
  const U128 t01 = static_cast<U128>(a.low) * b.mid;
  const U128 t10 = static_cast<U128>(a.mid) * b.low;
  const U128 column1 =
      (t00 >> 64) + static_cast<std::uint64_t>(t01) + static_cast<std::uint64_t>(t10);
  Residue192 r;
  r.low = static_cast<std::uint64_t>(t00);
  r.mid = static_cast<std::uint64_t>(column1);
  r.high = static_cast<std::uint64_t>(column1 >> 64) + static_cast<std::uint64_t>(t01 >> 64) +
           static_cast<std::uint64_t>(t10 >> 64) + a.low * b.high + a.mid * b.mid + a.high * b.low;
  return r;
}

// a * m mod 2^192 for a 64-bit factor.
inline Residue192 MultiplySmall(const Residue192& a, std::uint64_t m) {
  using U128 = unsigned __int128;
  const U128 t0 = static_cast<U128>(a.low) * m;
  const U128 t1 = static_cast<U128>(a.mid) * m + (t0 >> 64);
  return {static_cast<std::uint64_t>(t0), static_cast<std::uint64_t>(t1),
          static_cast<std::uint64_t>(t1 >> 64) + a.high * m};
}

// p^3 exactly: it is below 2^192 for every 64-bit p.
inline Residue192 Cube(std::uint64_t p) {
  using U128 = unsigned __int128;
  const U128 square = static_cast<U128>(p) * p;
  return MultiplySmall(
      {static_cast<std::uint64_t>(square), static_cast<std::uint64_t>(square >> 64), 0}, p);
}

// base^exponent mod 2^192, square and multiply from the top bit down.
inline Residue192 Power(std::uint64_t base, std::uint64_t exponent) {
  Residue192 r{1, 0, 0};
  if (exponent == 0) return r;
  int bit = 63 - __builtin_clzll(exponent);
  r = {base, 0, 0};
  while (--bit >= 0) {
    r = Multiply(r, r);
    if ((exponent >> bit) & 1) r = MultiplySmall(r, base);
  }
  return r;
}

}  // namespace velmorant::core
