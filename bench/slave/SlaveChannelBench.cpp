// Figures of the slave channel, printed:
//  1. round trip of one message, slave to the client's acknowledgement (median, p99),
//     through a real receiving thread, for both acknowledgement modes;
//  2. the client's CPU time while the shipped slave computes, against the slave's.
// Usage: slave_channel_bench [seconds of computing, default 10]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cache/CacheOperations.h"
#include "platform/TextCodec.h"
#include "slave/ProcessorController.h"
#include "state/ClientState.h"

namespace fs = std::filesystem;
using namespace velmorant;

namespace {

// Temporary client directory holding a copy of the given slave as Velmorant Core, with the global
// client state reset and pointed at it. That state is shared, so one instance should live at a
// time, and it has to outlive the controller that uses it.
struct ClientDir {
  explicit ClientDir(const std::string& slave) {
    std::string pattern = (fs::temp_directory_path() / "vm-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    fs::copy_file(slave, path + "/Velmorant Core");
    ResetClientStateForTests();
    Client().exepath.Set(Utf8ToUtf16(path));
    Client().CachePath.Set(Utf8ToUtf16(path + "/cache.txt"));
    Client().DeviceInfo.ProcessorCount = 1;
    Client().ProcessorSettings[0].Init = true;
    Client().ProcessorSettings[0].Enable = false;
    Client().ProcessorSettings[0].Affinity = 1;
    Client().Cache_Low = 0;
  }
  ~ClientDir() { fs::remove_all(path); }
  std::string path;
};

// Sorts its own copy, then truncates q * (n - 1) to an index without interpolating: 20000 values
// and q 0.99 give 19799.01, so element 19799. v must not be empty, as n - 1 would wrap around.
double Percentile(std::vector<long long> v, double q) {
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]);
}

void RoundTrip() {
  ClientDir dir(std::string(VELMORANT_BENCH_HELPER_DIR) + "/roundtrip_slave");
  AddWU("rt", 0, 0, 0, 1'000'000, 0, 0, 0, 0, 0, "2030-1-1 0:0:0");
  NullProcessorPageView view;
  {
    // The inner scope ends the controller before the results are read, while the directory still
    // exists.
    ProcessorController controller(0);
    controller.AttachView(&view);
    if (controller.InitSlave() != 0 || controller.AssignAndBegin() != 0) {
      std::puts("round trip: launch failed");
      return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(dir.path + "/roundtrip.txt") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The file exists from the moment the slave opens it, so this pause leaves time for its lines
    // to be written and the unit finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::ifstream in(dir.path + "/roundtrip.txt");
  std::vector<long long> byFlag[2];
  int flag;
  long long ns;
  while (in >> flag >> ns) byFlag[flag != 0].push_back(ns);
  for (int f = 0; f < 2; ++f) {
    // A timeout can leave no file and both lists empty; skipping them also keeps Percentile's
    // precondition.
    if (byFlag[f].empty()) continue;
    std::printf("round trip, acknowledge-after %d: %zu messages, median %.1f us, p99 %.1f us\n", f,
                byFlag[f].size(), Percentile(byFlag[f], 0.5) / 1000.0,
                Percentile(byFlag[f], 0.99) / 1000.0);
  }
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name in parentheses may hold spaces, as Velmorant Core does, so counting starts
  // after the last ')'; adding 2 lands on the state, field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // up to utime, field 14
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  // Both counts are in clock ticks: at 100 ticks per second, 250 ticks are 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// User plus system time of the whole process, so threads working for the controller are counted
// too.
double OwnCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void ClientShare(int seconds) {
  ClientDir dir(std::string(VELMORANT_BIN_DIR) + "/Velmorant Core");
  AddWU("cpu", 1, 1'000'000'000'000LL, 1'000'000'000'000LL, 2'000'000'000'000LL, 0, 0, 0, 0, 0,
        "2030-1-1 0:0:0");
  NullProcessorPageView view;
  ProcessorController controller(0);
  controller.AttachView(&view);
  if (controller.InitSlave() != 0 || controller.AssignAndBegin() != 0) {
    std::puts("client share: launch failed");
    return;
  }
  const pid_t slave = controller.SlavePid();
  // Read after the launch calls, so the client's own work for them stays out of the difference.
  const double ownBefore = OwnCpuSeconds();
  const double slaveBefore = ProcessCpuSeconds(slave);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double own = OwnCpuSeconds() - ownBefore;
  const double computed = ProcessCpuSeconds(slave) - slaveBefore;
  // The unit starts at 1e12, so a Current of 1,000,250,000,000 prints as 250,000,000 positions.
  // The ratio falls back to 0 when the slave gained no tick.
  std::printf(
      "client CPU while one slave computes %d s: client %.4f s, slave %.2f s, ratio %.4f%%, "
      "progress reports %lld positions\n",
      seconds, own, computed, computed > 0 ? 100.0 * own / computed : 0.0,
      static_cast<long long>(Client().ProcessorRuntime[0].Current.load() - 1'000'000'000'000LL));
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  RoundTrip();
  ClientShare(seconds);
  return 0;
}
