#include "PrimeWalk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace velmorant::core {
namespace {

using U128 = unsigned __int128;

// Each term adds one buffer's primes to the sum. The loop is a function of its
// own, kept out of line, so that only the buffer, its length and the sum words
// are live in it and all of them stay in registers.
struct CountTerm {
  [[gnu::noinline]] static Residue192 AddBuffer(const std::uint64_t*, std::size_t n, std::uint64_t,
                                                Residue192 s) {
    std::uint64_t lo = s.low, mid = s.mid, hi = s.high;
    AddWords(lo, mid, hi, n, 0, 0);
    return {lo, mid, hi};
  }
};

// The low and high 32-bit halves are summed apart: neither sum can carry within
// a buffer of fewer than 2^32 primes, so the loop has no carry chain at all. It
// is written with vector words (two lanes each, twice per step) because g++ at
// -O2 leaves the plain loop scalar.
struct LinearTerm {
  using Lanes = std::uint64_t __attribute__((vector_size(16)));

  [[gnu::noinline]] static Residue192 AddBuffer(const std::uint64_t* p, std::size_t n,
                                                std::uint64_t, Residue192 s) {
    std::uint64_t lo = s.low, mid = s.mid, hi = s.high;
    constexpr std::size_t kChunk = std::size_t{1} << 31;
    const Lanes low32 = {0xFFFFFFFFull, 0xFFFFFFFFull};
    while (n > 0) {
      const std::size_t k = std::min(n, kChunk);
      Lanes lowsA = {0, 0}, lowsB = {0, 0}, highsA = {0, 0}, highsB = {0, 0};
      std::size_t i = 0;
      for (; i + 4 <= k; i += 4) {
        Lanes a, b;
        std::memcpy(&a, p + i, sizeof a);
        std::memcpy(&b, p + i + 2, sizeof b);
        lowsA += a & low32;
        highsA += a >> 32;
        lowsB += b & low32;
        highsB += b >> 32;
      }
      const Lanes lows = lowsA + lowsB, highs = highsA + highsB;
      std::uint64_t lowSum = lows[0] + lows[1], highSum = highs[0] + highs[1];
      for (; i < k; ++i) {
        lowSum += static_cast<std::uint32_t>(p[i]);
        highSum += p[i] >> 32;
      }
      const U128 total = (static_cast<U128>(highSum) << 32) + lowSum;
      AddWords(lo, mid, hi, static_cast<std::uint64_t>(total),
               static_cast<std::uint64_t>(total >> 64), 0);
      p += k;
      n -= k;
    }
    return {lo, mid, hi};
  }
};

// Squares go into two sums, even and odd primes, that meet at the end of the
// buffer: two independent carry chains keep the adder busy while the next
// products are formed. Cubes and higher powers are bound by their products, and
// a second chain only costs them registers.
struct SquareTerm {
  [[gnu::noinline]] static Residue192 AddBuffer(const std::uint64_t* p, std::size_t n,
                                                std::uint64_t, Residue192 s) {
    std::uint64_t a0 = s.low, a1 = s.mid, a2 = s.high;
    std::uint64_t b0 = 0, b1 = 0, b2 = 0;
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
      const U128 x = static_cast<U128>(p[i]) * p[i];
      const U128 y = static_cast<U128>(p[i + 1]) * p[i + 1];
      AddWords(a0, a1, a2, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(x >> 64), 0);
      AddWords(b0, b1, b2, static_cast<std::uint64_t>(y), static_cast<std::uint64_t>(y >> 64), 0);
    }
    if (i < n) {
      const U128 x = static_cast<U128>(p[i]) * p[i];
      AddWords(a0, a1, a2, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(x >> 64), 0);
    }
    AddWords(a0, a1, a2, b0, b1, b2);
    return {a0, a1, a2};
  }
};

struct CubeTerm {
  [[gnu::noinline]] static Residue192 AddBuffer(const std::uint64_t* p, std::size_t n,
                                                std::uint64_t, Residue192 s) {
    std::uint64_t lo = s.low, mid = s.mid, hi = s.high;
    for (std::size_t i = 0; i < n; ++i) {
      const Residue192 c = Cube(p[i]);
      AddWords(lo, mid, hi, c.low, c.mid, c.high);
    }
    return {lo, mid, hi};
  }
};

struct PowerTerm {
  [[gnu::noinline]] static Residue192 AddBuffer(const std::uint64_t* p, std::size_t n,
                                                std::uint64_t e, Residue192 s) {
    std::uint64_t lo = s.low, mid = s.mid, hi = s.high;
    for (std::size_t i = 0; i < n; ++i) {
      const Residue192 c = Power(p[i], e);
      AddWords(lo, mid, hi, c.low, c.mid, c.high);
    }
    return {lo, mid, hi};
  }
};

}  // namespace

PrimeWalk::PrimeWalk(std::uint64_t exponent, std::uint64_t to, const WalkState& start)
    : exponent_(exponent), to_(to), state_(start), primes_(start.current, to) {}

void PrimeWalk::Advance(const std::atomic<std::uint32_t>& attention) {
  switch (exponent_) {
    case 0:
      if (AdvanceByCounting(attention)) return;
      return AdvanceWith<CountTerm>(attention);
    case 1:
      return AdvanceWith<LinearTerm>(attention);
    case 2:
      return AdvanceWith<SquareTerm>(attention);
    case 3:
      return AdvanceWith<CubeTerm>(attention);
    default:
      return AdvanceWith<PowerTerm>(attention);
  }
}

bool PrimeWalk::AdvanceByCounting(const std::atomic<std::uint32_t>& attention) {
  // One slave computes on one processor; the library would spread a count over all.
  primesieve::set_num_threads(1);
  WalkState& s = state_;
  while (s.current < to_ && s.current < kCountLimit) {
    if (attention.load(std::memory_order_relaxed) != 0) return true;
    const std::uint64_t end = std::min({to_, kCountLimit, s.current + kCountStep});
    // The library counts a closed range; the state stays whole if it throws.
    const std::uint64_t n = primesieve::count_primes(s.current, end - 1);
    AddWords(s.sum.low, s.sum.mid, s.sum.high, n, 0, 0);
    s.count += n;
    s.current = end;
    iteratorAtCurrent_ = false;
  }
  if (s.current >= to_) return true;
  if (!iteratorAtCurrent_) {
    primes_.jump_to(s.current, to_);
    iteratorAtCurrent_ = true;
  }
  return false;
}

template <class Term>
void PrimeWalk::AdvanceWith(const std::atomic<std::uint32_t>& attention) {
  Residue192 sum = state_.sum;
  std::uint64_t count = state_.count;
  std::uint64_t current = state_.current;
  const std::uint64_t to = to_;
  const std::uint64_t e = exponent_;
  while (current < to && attention.load(std::memory_order_relaxed) == 0) {
    if (current > kLastPrime64) {
      current = to;  // no prime lies between here and 2^64
      break;
    }
    try {
      primes_.generate_next_primes();
    } catch (...) {
      state_ = {current, count, sum};  // the last whole buffer stays valid
      throw;
    }
    const std::uint64_t* p = primes_.primes_;
    std::size_t n = primes_.size_;
    if (n == 0) {
      state_ = {current, count, sum};
      throw std::runtime_error("prime sieve returned an empty buffer");
    }
    const std::uint64_t last = p[n - 1];
    bool end = false;
    if (last >= to) {
      n = static_cast<std::size_t>(std::lower_bound(p, p + n, to) - p);
      end = true;
    } else if (last == kLastPrime64) {
      end = true;  // no prime follows; asking for the next buffer would throw
    }
    sum = Term::AddBuffer(p, n, e, sum);
    count += n;
    current = end ? to : last + 1;
  }
  state_ = {current, count, sum};
}

}  // namespace velmorant::core
