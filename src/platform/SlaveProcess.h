#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace velmorant {

// A child process started in two steps, the counterpart of a process created
// suspended: Spawn forks a child that waits at a start gate (a pipe) before it
// executes the program, so that its affinity can be set and its watchers started
// first; OpenGate lets it run. The child keeps only the named descriptors (and 0-2)
// across exec; every other one is close-on-exec in the child.
class SlaveProcess {
 public:
  SlaveProcess() = default;
  // A child that never passed the gate ends without running the program; a running
  // child that was never waited for is killed and reaped, so no zombie remains.
  ~SlaveProcess();
  SlaveProcess(const SlaveProcess&) = delete;
  SlaveProcess& operator=(const SlaveProcess&) = delete;

  // argv[0] is `path`; false when the program cannot be opened or no child or pidfd
  // could be made (nothing is left behind then).
  bool Spawn(const std::string& path, const std::vector<std::string>& args,
             const std::vector<int>& keepFds);
  // Lets the child execute the program; false when it had already ended.
  bool OpenGate();

  pid_t Pid() const { return pid_; }
  // Readable once the process has ended.
  int PidFd() const { return pidfd_.Get(); }

  // The child's processor mask, cut to the first 32 processors; 0 on failure.
  std::uint32_t Affinity() const;
  bool SetAffinity(std::uint32_t mask) const;

  // Waits without a limit for the end and reaps the child. The result is the exit
  // code, or 128 + the signal number for a child killed by a signal; -1 on failure.
  int WaitForExit();
  bool HasEnded() const;
  bool Kill(int signal) const;
  // Closes the process descriptor (the child must have been reaped or be abandoned).
  void Close() { pidfd_.Reset(); }

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd gate_;                    // write end; one byte opens it
  std::atomic<bool> reaped_{false};  // the exit watcher reaps while others may signal
};

}  // namespace velmorant
