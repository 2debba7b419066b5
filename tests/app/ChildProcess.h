#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmorant::testing {

// A real child process for tests: its own environment and working directory, its
// output in a file, waited for through a pidfd. A child still running when the
// object dies is killed and reaped.
class ChildProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // argv[0] is the program's path. Output (stdout and stderr) goes to `outputFile`,
  // else nowhere; an empty working directory is the test's own; `environment`
  // overrides single variables of the test's environment.
  explicit ChildProcess(std::vector<std::string> argv, const std::string& outputFile = {},
                        const std::string& workingDirectory = {},
                        const Environment& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit code (128 + signal for a killed child), or nothing if it still runs
  // when the time is up.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  bool Running() { return !WaitFor(std::chrono::milliseconds(0)).has_value(); }
  void Kill(int signal);

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exitCode_;
};

// The process that holds a flock on `path`, read from the kernel's lock table so that
// looking never takes the lock itself; 0 when nobody holds it.
pid_t LockHolder(const std::string& path);

using Processors = std::set<int>;

// The processors process `pid` may run on (0: this process); empty once it has ended.
Processors ProcessorsOf(pid_t pid);

// The first `count` processors this process may run on, and the same as a taskset
// list ("0,1"); processor 0 when they cannot be read.
Processors FirstProcessorSet(int count);
std::string FirstProcessors(int count);

// How often thread `thread` of this process has given up its processor to wait: every
// sleep in poll, on a lock or a condition counts one, however long it lasts; -1 when
// it cannot be read.
long ThreadSleeps(pid_t thread);

// Polls `condition` until it holds or the time is up.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    struct timespec pause {
      0, 10'000'000
    };
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace velmorant::testing
