// The share of processor time the slaves get, and the client's own processor
// time, with the real client and its real slaves against the real project
// server on loopback. Units of about 1, 4 and 60 s of computing (Param 1 near
// 1e12) are measured in turn. Each client window lies between two windows of a
// bare baseline: two idle-priority loops on the same two processors, which
// show what the machine leaves to idle work at that moment; the slaves' share is
// given against that. "busy" is the share of time the slaves' computing threads
// have a unit (runnable, whether or not a processor is free for them): one minus
// the gaps between units, whatever else the machine does. The client's time is split off for its
// window thread, which holds the display of pages nobody sees; the rest is mostly the exchanges
// with the server and the cache saved at every end of a unit.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/ChildProcess.h"
#include "compute/PrimeWalk.h"
#include "fault/FaultHarness.h"

using namespace velmorant::fault;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kStart = 1'000'000'000'000;

// Processor time of another process (all its threads), in seconds; 0 once gone.
double ProcessCpu(pid_t pid) {
  clockid_t clock{};
  timespec ts{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return 0;
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Processor time of a process's main thread (the client's window thread), in seconds.
double MainThreadCpu(pid_t pid) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  unsigned long long ns = 0;
  const int n = std::fscanf(f, "%llu", &ns);
  std::fclose(f);
  return n == 1 ? ns * 1e-9 : 0;
}

// Whether a process's main thread (a slave's computing thread) is running or
// waiting for a processor, as against sleeping for want of a unit.
bool MainThreadRunnable(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char* close = read ? std::strrchr(line, ')') : nullptr;
  return close != nullptr && close[1] == ' ' && close[2] == 'R';
}

double ThreadCpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::vector<int> FirstTwoProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  ::sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE && cpus.size() < 2; ++i)
    if (CPU_ISSET(i, &set)) cpus.push_back(i);
  return cpus;
}

// What two idle-priority loops on the client's processors get over `window`.
double AvailableShare(std::chrono::duration<double> window) {
  const std::vector<int> cpus = FirstTwoProcessors();
  std::vector<double> got(cpus.size());
  std::vector<std::thread> loops;
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    loops.emplace_back([&, i] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpus[i], &one);
      ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
      sched_param idle{};
      ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
      const double c0 = ThreadCpu();
      const auto end = Clock::now() + window;
      volatile std::uint64_t x = 0;
      while (Clock::now() < end)
        for (int k = 0; k < 10000; ++k) x = x + 1;
      got[i] = ThreadCpu() - c0;
    });
  }
  for (std::thread& t : loops) t.join();
  double sum = 0;
  for (double g : got) sum += g;
  return sum / (window.count() * cpus.size());
}

// The width of a Param 1 unit near kStart that one slave computes in `seconds`.
std::int64_t WidthFor(double seconds) {
  const std::uint64_t sample = 500'000'000;
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    static const std::atomic<std::uint32_t> kNoAttention{0};
    const double c0 = ThreadCpu();
    velmorant::core::PrimeWalk walk(1, kStart + sample,
                                    {static_cast<std::uint64_t>(kStart), 0, {}});
    while (!walk.Done()) walk.Advance(kNoAttention);
    best = std::min(best, ThreadCpu() - c0);
  }
  return static_cast<std::int64_t>(sample * seconds / best);
}

struct Figures {
  double unitSeconds = 0;
  double available = 0;  // of the baseline loops
  double slaves = 0;     // the slaves' share of their two processors
  double client = 0;     // the client's processor time over the slaves'
  double window = 0;     // the window thread's part of the client's time
  double busy = 0;       // of the samples, those with the slaves' computing threads runnable
  std::int64_t unitsDone = 0;
};

Figures Measure(double unitSeconds, double windowSeconds) {
  Figures f;
  f.unitSeconds = unitSeconds;
  TempDir root("vm-share");
  Computation run;
  run.param = 1;
  run.start = kStart;
  run.width = WidthFor(unitSeconds);
  run.units = static_cast<std::int64_t>((windowSeconds + 4 * unitSeconds) / unitSeconds) * 2 + 8;
  run.expireSeconds = 3600;
  ServerProcess server(root.path(), run);
  const Account account{"sharebench", "pw-share"};
  if (!RegisterUser(server.port(), account.name, account.password)) std::exit(1);
  // Refill below three unfinished units: two slots busy and one waiting.
  ClientDirectory dir(root / "client", server.address(), account, 5, 3);
  StoreView store(server.database());

  const double before = AvailableShare(std::chrono::duration<double>(5.0));
  ClientProcess client(dir, root / "session", root / "client.out");
  // Settled: both slaves computing and a first result taken by the server.
  WaitFor([&] { return client.Slaves().size() == 2 && store.DoneCount() > 0; },
          std::chrono::seconds(static_cast<int>(60 + 3 * unitSeconds)),
          std::chrono::milliseconds(20));
  const std::vector<pid_t> slaves = client.Slaves();
  if (slaves.size() != 2) {
    std::printf("the client did not start two slaves\n%s\n", dir.Diagnostics().c_str());
    std::exit(1);
  }
  const std::int64_t done0 = store.DoneCount();
  double s0 = 0;
  for (pid_t p : slaves) s0 += ProcessCpu(p);
  const double c0 = ProcessCpu(client.pid());
  const double m0 = MainThreadCpu(client.pid());
  const auto w0 = Clock::now();
  // Sampled every 2 ms: a slave without a unit sleeps, however busy the machine.
  std::int64_t samples = 0, runnable = 0;
  while (Clock::now() - w0 < std::chrono::duration<double>(windowSeconds)) {
    for (pid_t p : slaves) runnable += MainThreadRunnable(p);
    samples += static_cast<std::int64_t>(slaves.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  f.busy = static_cast<double>(runnable) / std::max<std::int64_t>(samples, 1);
  double s1 = 0;
  for (pid_t p : slaves) s1 += ProcessCpu(p);
  const double c1 = ProcessCpu(client.pid());
  const double m1 = MainThreadCpu(client.pid());
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  f.unitsDone = store.DoneCount() - done0;
  if (client.Slaves() != slaves) std::printf("(a slave was replaced during the window)\n");
  client.Kill();
  const double after = AvailableShare(std::chrono::duration<double>(5.0));
  f.available = (before + after) / 2;
  f.slaves = (s1 - s0) / (2 * wall);
  f.client = (c1 - c0) / std::max(s1 - s0, 1e-9);
  f.window = (m1 - m0) / std::max(c1 - c0, 1e-9);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  BecomeSubreaper();
  // Optional arguments: unit lengths in seconds (default 1 4 60).
  std::vector<double> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::atof(argv[i]));
  if (lengths.empty()) lengths = {1, 4, 60};
  std::printf(
      "slaves' share of their two processors and the client's own processor time,\n"
      "real client, real slaves, real server on loopback; Param 1 units near 1e12\n");
  std::printf("%6s  %8s  %9s  %8s  %12s  %8s  %14s  %14s\n", "unit s", "window s", "baseline",
              "slaves", "slaves/base", "busy", "client/slaves", "window thread");
  for (double unit : lengths) {
    // At least three units per slot, and no less than 20 s.
    const double window = std::max(20.0, 3 * unit);
    const Figures f = Measure(unit, window);
    std::printf(
        "%6.0f  %8.0f  %8.1f%%  %7.1f%%  %12.3f  %7.2f%%  %13.3f%%  %13.0f%%  (%lld units done)\n",
        unit, window, 100 * f.available, 100 * f.slaves, f.slaves / f.available, 100 * f.busy,
        100 * f.client, 100 * f.window, static_cast<long long>(f.unitsDone));
  }
  return 0;
}
