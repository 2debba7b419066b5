#include "prefs/CpuLimiter.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/UniqueFd.h"

namespace velmorant {

namespace {

// A slave seen by its pidfd, so that a signal never reaches a process that took a
// finished slave's number.
struct HeldSlave {
  UniqueFd pidfd;
  bool stopped = false;
};

bool Signal(const UniqueFd& pidfd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, pidfd.Get(), signal, nullptr, 0) == 0;
}

}  // namespace

CpuLimiter::CpuLimiter(SlaveList computingSlaves)
    : computingSlaves_(std::move(computingSlaves)), thread_([this] { Run(); }) {}

CpuLimiter::~CpuLimiter() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CpuLimiter::SetLimit(int percent) {
  // Stored and told under the lock, so that Run either sees the new limit before it
  // waits or is woken by it.
  std::lock_guard lock(mutex_);
  limit_.store(std::clamp(percent, 1, 100));
  wake_.notify_all();
}

void CpuLimiter::Hold(bool held) {
  std::unique_lock lock(mutex_);
  held_ = held;
  wake_.notify_all();
  if (held) allRunning_.wait(lock, [this] { return !anyStopped_; });
}

bool CpuLimiter::Sleep(std::chrono::milliseconds span) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, span, [this] { return ending_ || held_; });
  return !ending_;
}

void CpuLimiter::Run() {
  using std::chrono::milliseconds;
  for (;;) {
    int limit = 100;
    {
      std::unique_lock lock(mutex_);
      limit = limit_.load();
      if (limit >= 100 || held_) {
        // Nothing to limit: no timeout, SetLimit and Hold wake it.
        const bool held = held_;
        wake_.wait(lock, [&] { return ending_ || held_ != held || limit_.load() != limit; });
        if (ending_) return;
        continue;
      }
    }
    std::vector<HeldSlave> slaves;
    for (pid_t pid : computingSlaves_()) {
      UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
      if (fd.Valid()) slaves.push_back(HeldSlave{std::move(fd)});
    }
    const milliseconds run = kPeriod * limit / 100;
    bool going = Sleep(run);
    if (going && !slaves.empty()) {
      std::unique_lock lock(mutex_);
      if (!held_) {
        // Under the lock, so that Hold sees either no stop or the flag.
        for (HeldSlave& s : slaves) s.stopped = Signal(s.pidfd, SIGSTOP);
        anyStopped_ = true;
        lock.unlock();
        going = Sleep(kPeriod - run);
      }
    }
    for (HeldSlave& s : slaves)
      if (s.stopped) Signal(s.pidfd, SIGCONT);
    {
      std::lock_guard lock(mutex_);
      anyStopped_ = false;
    }
    allRunning_.notify_all();
    if (!going) return;
  }
}

}  // namespace velmorant
