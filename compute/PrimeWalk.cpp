#include "PrimeWalk.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace velmorant::core {
namespace {

// Each term adds one buffer's primes to the sum. The loop is a function of its
// own, kept out of line, so that only the buffer, its length and the three sum
// words are live in it and all of them stay in registers.
struct CountTerm {
  [[gnu::noinline]] static Residue192 AddBuffer(const std::uint64_t*, std::size_t n, std::uint64_t,
                                                Residue192 s) {
    std::uint64_t lo = s.low, mid = s.mid, hi = s.high;
    AddWords(lo, mid, hi, n, 0, 0);
    return {lo, mid, hi};
  }
};

struct LinearTerm {
  [[gnu::noinline]] static Residue192 AddBuffer(const std::uint64_t* p, std::size_t n,
                                                std::uint64_t, Residue192 s) {
    std::uint64_t lo = s.low, mid = s.mid, hi = s.high;
    for (std::size_t i = 0; i < n; ++i) AddWords(lo, mid, hi, p[i], 0, 0);
    return {lo, mid, hi};
  }
};

struct SquareTerm {
  [[gnu::noinline]] static Residue192 AddBuffer(const std::uint64_t* p, std::size_t n,
                                                std::uint64_t, Residue192 s) {
    std::uint64_t lo = s.low, mid = s.mid, hi = s.high;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned __int128 q = static_cast<unsigned __int128>(p[i]) * p[i];
      AddWords(lo, mid, hi, static_cast<std::uint64_t>(q), static_cast<std::uint64_t>(q >> 64), 0);
    }
    return {lo, mid, hi};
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
