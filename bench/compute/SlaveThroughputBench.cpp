// The slave executable on one processor against bare libprimesieve loops over
// the same range that form the same sums, and against libprimesieve's count.
// Prints tables of ratios; every run's sums are compared, so a fast wrong loop
// cannot win.

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <primesieve.hpp>
#include <vector>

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

// The bare loop: walking the iterator's buffer, sum words in registers.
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

// A slave on processor `cpu`, ready for its begin command.
std::unique_ptr<velmorant::testing::SlaveHarness> ReadySlave(int cpu) {
  using namespace velmorant::testing;
  HarnessOptions options;
  options.cpu = cpu;
  // The idle policy changes nothing on a free processor; on a shared machine it
  // would leave the slave only what the other programs do not take.
  options.arguments = {"--keep-priority"};
  auto slave = std::make_unique<SlaveHarness>(options);
  if (!slave->WaitReady(Millis(5000))) std::abort();
  return slave;
}

Outcome Slave(std::uint64_t e, std::uint64_t from, std::uint64_t to, int cpu) {
  using namespace velmorant;
  using namespace velmorant::testing;
  const std::unique_ptr<SlaveHarness> ready = ReadySlave(cpu);
  SlaveHarness& slave = *ready;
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

// The count of primes by libprimesieve on one thread: the floor for any loop
// that has to look at every prime.
Outcome Count(std::uint64_t from, std::uint64_t to) {
  primesieve::set_num_threads(1);
  const auto w0 = Clock::now();
  const double c0 = ThreadCpu();
  const std::uint64_t n = primesieve::count_primes(from, to - 1);
  return {n, {n, 0, 0}, std::chrono::duration<double>(Clock::now() - w0).count(), ThreadCpu() - c0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void Same(const Outcome& a, const Outcome& b) {
  if (a.primes != b.primes || !(a.sum == b.sum)) {
    std::printf("SUMS DIFFER\n");
    std::exit(1);
  }
}

// The contenders take turns in every round, so that a busy moment of the machine
// falls on all of them; each round gives its own ratios, and the medians of
// those are printed.
template <std::uint64_t E>
void Row(std::uint64_t from, std::uint64_t to, int cpu, int repeats) {
  std::vector<double> walkToBuffer, slaveToBuffer, slaveCpuToBuffer, slaveToCount, slaveRate;
  std::uint64_t primes = 0;
  for (int i = 0; i < repeats; ++i) {
    const Outcome count = Count(from, to);
    const Outcome buffer = BufferLoop<E>(from, to);
    const Outcome walk = Walk(E, from, to);
    const Outcome slave = Slave(E, from, to, cpu);
    if (count.primes != buffer.primes) std::exit(1);
    if (E == 0) Same(count, buffer);
    Same(buffer, walk);
    Same(buffer, slave);
    primes = slave.primes;
    walkToBuffer.push_back(walk.cpu / buffer.cpu);
    slaveToBuffer.push_back(slave.wall / buffer.wall);
    slaveCpuToBuffer.push_back(slave.cpu / buffer.cpu);
    slaveToCount.push_back(slave.wall / count.wall);
    slaveRate.push_back(slave.primes / slave.wall * 1e-6);
  }
  std::printf("%5llu  %11llu  %10.1f  %9.3f  %9.3f  %9.3f  %9.3f  same sums\n",
              static_cast<unsigned long long>(E), static_cast<unsigned long long>(primes),
              Median(slaveRate), Median(walkToBuffer), Median(slaveToBuffer),
              Median(slaveCpuToBuffer), Median(slaveToCount));
}

void Table(std::uint64_t from, std::uint64_t to, int cpu, int repeats) {
  std::printf("\nrange [%llu, %llu), processor %d, median of %d paired rounds\n",
              static_cast<unsigned long long>(from), static_cast<unsigned long long>(to), cpu,
              repeats);
  std::printf("%5s  %11s  %10s  %9s  %9s  %9s  %9s\n", "Param", "primes", "slave Mp/s", "walk/bare",
              "slave/bare", "cpu/bare", "slave/count");
  Row<0>(from, to, cpu, repeats);
  Row<1>(from, to, cpu, repeats);
  Row<2>(from, to, cpu, repeats);
  Row<3>(from, to, cpu, repeats);
  Row<5>(from, to, cpu, repeats);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Optional arguments: length of each range, repeats.
  const std::uint64_t length = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000'000ull;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;

  // One processor for every loop and for the slave: the last one we may use.
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  int cpu = 0;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) cpu = i;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);

  std::printf(
      "Time ratios against baselines of the same round (below 1: faster than the baseline).\n"
      "bare: a plain loop over libprimesieve's iterator buffer, one carry chain per term;\n"
      "count: libprimesieve's count of the range on one thread, the floor for every Param.\n"
      "walk/bare: PrimeWalk's processor time; slave/bare, slave/count: the slave executable's\n"
      "time from its begin command to its final message; cpu/bare: the processor time it "
      "reports.\n");
  Table(0, length, cpu, repeats);
  Table(1'000'000'000'000ull, 1'000'000'000'000ull + length, cpu, repeats);

  // The begin answer, with the slave and this process on one processor.
  std::vector<double> answers;
  for (int i = 0; i < 20; ++i) {
    using namespace velmorant;
    using namespace velmorant::testing;
    const std::unique_ptr<SlaveHarness> slave = ReadySlave(cpu);
    const auto w0 = Clock::now();
    if (slave->Command(CMD_BEGINCOMP, Unit(1, 1'000'000'000'000, 1'000'100'000'000),
                       Millis(5000)) != 0)
      std::abort();
    answers.push_back(std::chrono::duration<double, std::micro>(Clock::now() - w0).count());
  }
  std::printf("\nbegin answer on a shared processor: median %.0f us, worst %.0f us of 20\n",
              Median(answers), *std::max_element(answers.begin(), answers.end()));
  return 0;
}
