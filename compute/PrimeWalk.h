#pragma once

// The computation of one work unit: over every prime p with current <= p < to,
// add p^exponent mod 2^192 and count the primes. It walks libprimesieve's
// iterator buffer and stops only between buffers, so that a checkpoint never
// needs a new iterator (starting one costs milliseconds at 1e12 and seconds
// near 2^64). A pure count (exponent 0) below kCountLimit asks the library for
// the count of each step of kCountStep numbers instead: counting skips the
// prime list the walk has to build.

#include <atomic>
#include <cstdint>
#include <primesieve.hpp>

#include "Residue192.h"

namespace velmorant::core {

// The last prime below 2^64; libprimesieve refuses to look past it.
constexpr std::uint64_t kLastPrime64 = 18446744073709551557ull;
// Counting pays a sieve set-up per step that grows with the square root of the
// position; above this limit it is no faster than the walk, which keeps its sieve.
constexpr std::uint64_t kCountLimit = 1ull << 45;
// About 0.2 s of counting near 1e12: as fast as longer steps, and a stop that
// cannot wait for the step loses little.
constexpr std::uint64_t kCountStep = 1'000'000'000;

struct WalkState {
  std::uint64_t current = 0;  // every prime below it is done
  std::uint64_t count = 0;    // primes processed
  Residue192 sum;

  friend bool operator==(const WalkState&, const WalkState&) = default;
};

class PrimeWalk {
 public:
  // Positions are unsigned 64-bit, so that a unit may reach 2^64 - 1.
  PrimeWalk(std::uint64_t exponent, std::uint64_t to, const WalkState& start);

  PrimeWalk(const PrimeWalk&) = delete;
  PrimeWalk& operator=(const PrimeWalk&) = delete;

  // Sums whole buffers until `attention` is nonzero (read between buffers) or
  // the range is done. Throws what libprimesieve throws (memory, range).
  void Advance(const std::atomic<std::uint32_t>& attention);

  bool Done() const { return state_.current >= to_; }
  const WalkState& State() const { return state_; }

 private:
  template <class Term>
  void AdvanceWith(const std::atomic<std::uint32_t>& attention);
  // Counts whole steps below kCountLimit; false when the walk must go on from here.
  bool AdvanceByCounting(const std::atomic<std::uint32_t>& attention);

  std::uint64_t exponent_;
  std::uint64_t to_;
  WalkState state_;
  primesieve::iterator primes_;    // sieves lazily: its first buffer is the slow part
  bool iteratorAtCurrent_ = true;  // false once counting has moved past its start
};

}  // namespace velmorant::core
