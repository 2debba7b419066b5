#include "PrimeWalk.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace velmorant::core {
namespace {

// Each term adds one buffer's contribution into sum words held in registers.
struct CountTerm {
  static void AddBuffer(const std::uint64_t*, std::size_t n, std::uint64_t, std::uint64_t& lo,
                        std::uint64_t& mid, std::uint64_t& hi) {
    AddWords(lo, mid, hi, n, 0, 0);
  }
};

struct LinearTerm {
  static void AddBuffer(const std::uint64_t* p, std::size_t n, std::uint64_t, std::uint64_t& lo,
                        std::uint64_t& mid, std::uint64_t& hi) {
    for (std::size_t i = 0; i < n; ++i) AddWords(lo, mid, hi, p[i], 0, 0);
  }
};

struct SquareTerm {
  static void AddBuffer(const std::uint64_t* p, std::size_t n, std::uint64_t, std::uint64_t& lo,
                        std::uint64_t& mid, std::uint64_t& hi) {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned __int128 s = static_cast<unsigned __int128>(p[i]) * p[i];
      AddWords(lo, mid, hi, static_cast<std::uint64_t>(s), static_cast<std::uint64_t>(s >> 64), 0);
    }
  }
};

struct CubeTerm {
  static void AddBuffer(const std::uint64_t* p, std::size_t n, std::uint64_t, std::uint64_t& lo,
                        std::uint64_t& mid, std::uint64_t& hi) {
    for (std::size_t i = 0; i < n; ++i) {
      const Residue192 c = Cube(p[i]);
      AddWords(lo, mid, hi, c.low, c.mid, c.high);
    }
  }
};

struct PowerTerm {
  static void AddBuffer(const std::uint64_t* p, std::size_t n, std::uint64_t e, std::uint64_t& lo,
                        std::uint64_t& mid, std::uint64_t& hi) {
    for (std::size_t i = 0; i < n; ++i) {
      const Residue192 c = Power(p[i], e);
      AddWords(lo, mid, hi, c.low, c.mid, c.high);
    }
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
  // Locals, not members, so that the loop keeps them in registers.
  std::uint64_t lo = state_.sum.low;
  std::uint64_t mid = state_.sum.mid;
  std::uint64_t hi = state_.sum.high;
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
      state_ = {current, count, {lo, mid, hi}};  // the last whole buffer stays valid
      throw;
    }
    const std::uint64_t* p = primes_.primes_;
    std::size_t n = primes_.size_;
    if (n == 0) {
      state_ = {current, count, {lo, mid, hi}};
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
    Term::AddBuffer(p, n, e, lo, mid, hi);
    count += n;
    current = end ? to : last + 1;
  }
  state_ = {current, count, {lo, mid, hi}};
}

}  // namespace velmorant::core
