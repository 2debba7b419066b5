// Primes per second of the slave executable on one processor, against bare
// libprimesieve loops over the same range that form the same sums. Prints a
// table; every run's sums are compared, so a fast wrong loop cannot win.

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <primesieve.hpp>

#include "SlaveHarness.h"
#include "compute/PrimeWalk.h"
#include "compute/Residue192.h"

namespace {

using velmorant::core::AddWords;
using velmorant::core::Residue192;
using Clock = std::chrono::steady_clock;

struct Outcome {
  std::uint64_t primes = 0;
  Residue192 sum;
  double wall = 0;  // seconds
  double cpu = 0;   // seconds
};

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

Residue192 Term(std::uint64_t p, std::uint64_t e) {
  switch (e) {
    case 0:
      return {1, 0, 0};
    case 1:
      return {p, 0, 0};
    case 2: {
      const unsigned __int128 q = static_cast<unsigned __int128>(p) * p;
      return {std::uint64_t(q), std::uint64_t(q >> 64), 0};
    }
    case 3:
      return velmorant::core::Cube(p);
    default:
      return velmorant::core::Power(p, e);
  }
}

// The plainest loop: next_prime() one at a time.
template <std::uint64_t E>
Outcome NextPrimeLoop(std::uint64_t from, std::uint64_t to) {
  Outcome o;
  const auto w0 = Clock::now();
  const double c0 = ThreadCpu();
  primesieve::iterator it(from, to);
  std::uint64_t lo = 0, mid = 0, hi = 0, n = 0;
  for (std::uint64_t p = it.next_prime(); p < to; p = it.next_prime()) {
    const Residue192 t = Term(p, E);
    AddWords(lo, mid, hi, t.low, t.mid, t.high);
    ++n;
  }
  o = {
      n, {lo, mid, hi}, std::chrono::duration<double>(Clock::now() - w0).count(), ThreadCpu() - c0};
  return o;
}

// The fastest loop: walking the iterator's buffer, sum words in registers.
template <std::uint64_t E>
[[gnu::noinline]] Residue192 SumBuffer(const std::uint64_t* p, std::size_t k, Residue192 s) {
  std::uint64_t lo = s.low, mid = s.mid, hi = s.high;
  for (std::size_t i = 0; i < k; ++i) {
    const Residue192 t = Term(p[i], E);
    AddWords(lo, mid, hi, t.low, t.mid, t.high);
  }
  return {lo, mid, hi};
}

template <std::uint64_t E>
Outcome BufferLoop(std::uint64_t from, std::uint64_t to) {
  const auto w0 = Clock::now();
  const double c0 = ThreadCpu();
  primesieve::iterator it(from, to);
  Residue192 s;
  std::uint64_t n = 0;
  for (;;) {
    it.generate_next_primes();
    std::size_t k = it.size_;
    const bool end = it.primes_[k - 1] >= to;
    if (end) k = std::lower_bound(it.primes_, it.primes_ + k, to) - it.primes_;
    s = SumBuffer<E>(it.primes_, k, s);
    n += k;
    if (end) break;
  }
  return {n, s, std::chrono::duration<double>(Clock::now() - w0).count(), ThreadCpu() - c0};
}

// The slave's own loop in this process, without channel and threads.
Outcome Walk(std::uint64_t e, std::uint64_t from, std::uint64_t to) {
  static const std::atomic<std::uint32_t> kNoAttention{0};
  const auto w0 = Clock::now();
  const double c0 = ThreadCpu();
  velmorant::core::PrimeWalk walk(e, to, {from, 0, {}});
  while (!walk.Done()) walk.Advance(kNoAttention);
  return {walk.State().count, walk.State().sum,
          std::chrono::duration<double>(Clock::now() - w0).count(), ThreadCpu() - c0};
}

Outcome Slave(std::uint64_t e, std::uint64_t from, std::uint64_t to, int cpu) {
  using namespace velmorant;
  using namespace velmorant::testing;
  HarnessOptions options;
  options.cpu = cpu;
  // The idle policy changes nothing on a free processor; on a shared machine it
  // would leave the slave only what the other programs do not take.
  options.arguments = {"--keep-priority"};
  SlaveHarness slave(options);
  if (!slave.WaitReady(Millis(5000))) std::abort();
  const auto w0 = Clock::now();
  if (slave.Command(CMD_BEGINCOMP, Unit(std::int64_t(e), std::int64_t(from), std::int64_t(to)),
                    Millis(5000)) != 0)
    std::abort();
  for (;;) {
    const auto m = slave.NextMessage(Millis(600000));
    if (!m || m->code == MSG_ERROR) std::abort();
    if (m->code != MSG_FINISH) continue;
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    const ProgressBlock& f = m->final;
    return {std::uint64_t(f.Opn),
            {std::uint64_t(f.Low), std::uint64_t(f.Mid), std::uint64_t(f.High)},
            wall,
            f.CpuTime * 1e-7};
  }
}

// Keeps the best wall and processor time of each contender. The runs take turns,
// so that a busy moment of the machine does not fall on one contender only.
void Keep(Outcome& best, const Outcome& o, bool first) {
  if (first) {
    best = o;
    return;
  }
  if (o.primes != best.primes || !(o.sum == best.sum)) std::abort();
  best.wall = std::min(best.wall, o.wall);
  best.cpu = std::min(best.cpu, o.cpu);
}

template <std::uint64_t E>
void Row(std::uint64_t from, std::uint64_t to, int cpu, int repeats) {
  Outcome next, buffer, walk, slave;
  for (int i = 0; i < repeats; ++i) {
    Keep(next, NextPrimeLoop<E>(from, to), i == 0);
    Keep(buffer, BufferLoop<E>(from, to), i == 0);
    Keep(walk, Walk(E, from, to), i == 0);
    Keep(slave, Slave(E, from, to, cpu), i == 0);
  }
  const bool same = next.primes == buffer.primes && buffer.primes == slave.primes &&
                    walk.primes == slave.primes && next.sum == buffer.sum &&
                    buffer.sum == slave.sum && walk.sum == slave.sum;
  const double mps = 1e-6;
  std::printf(
      "%5llu  %10llu  %10.1f  %10.1f  %10.1f  %10.1f  %10.1f  %7.2f%%  %7.2f%%  %7.2f%%  %s\n",
      static_cast<unsigned long long>(E), static_cast<unsigned long long>(slave.primes),
      next.primes / next.wall * mps, buffer.primes / buffer.wall * mps,
      walk.primes / walk.wall * mps, slave.primes / slave.wall * mps,
      slave.primes / slave.cpu * mps, 100.0 * buffer.cpu / walk.cpu,
      100.0 * buffer.wall / slave.wall, 100.0 * buffer.cpu / slave.cpu,
      same ? "same sums" : "SUMS DIFFER");
  if (!same) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Optional arguments: from, length, repeats.
  const std::uint64_t from = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000'000ull;
  const std::uint64_t length = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2'000'000'000ull;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::uint64_t to = from + length;

  // One processor for every loop and for the slave: the last one we may use.
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  int cpu = 0;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) cpu = i;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);

  std::printf("range [%llu, %llu), processor %d, best of %d (millions of primes per second)\n",
              static_cast<unsigned long long>(from), static_cast<unsigned long long>(to), cpu,
              repeats);
  std::printf("%5s  %10s  %10s  %10s  %10s  %10s  %10s  %8s  %8s  %8s\n", "Param", "primes",
              "next_prime", "buffer", "PrimeWalk", "slave", "slave cpu", "walk cpu", "wall", "cpu");
  Row<0>(from, to, cpu, repeats);
  Row<1>(from, to, cpu, repeats);
  Row<2>(from, to, cpu, repeats);
  Row<3>(from, to, cpu, repeats);
  Row<5>(from, to, cpu, repeats);
  std::printf(
      "walk cpu: PrimeWalk's rate per processor second as a share of the bare buffer loop's;\n"
      "wall, cpu: the slave executable's rate per second and per processor second as a share\n"
      "of the bare buffer loop's\n");
  return 0;
}
