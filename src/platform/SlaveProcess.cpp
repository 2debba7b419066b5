#include "platform/SlaveProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace velmorant {

namespace {

int PidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Runs in the forked child of a multi-threaded parent: only async-signal-safe calls.
[[noreturn]] void RunChild(int exeFd, int gateRead, int gateWrite, char* const* argv,
                           const int* keep, std::size_t keepCount) {
  ::close(gateWrite);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  // Descriptors that other code opened without close-on-exec must not reach the slave.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  for (std::size_t i = 0; i < keepCount; ++i) ::fcntl(keep[i], F_SETFD, 0);
  char go = 0;
  ssize_t n;
  do {
    n = ::read(gateRead, &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) ::_exit(127);  // the parent gave up before opening the gate
  ::fexecve(exeFd, argv, environ);
  ::_exit(127);
}

}  // namespace

SlaveProcess::~SlaveProcess() {
  if (pid_ <= 0 || reaped_) return;
  if (gate_) {
    gate_.Reset();  // the child reads end-of-file and leaves
  } else {
    Kill(SIGKILL);
  }
  WaitForExit();
}

bool SlaveProcess::Spawn(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<int>& keepFds) {
  if (pid_ > 0) return false;
  UniqueFd exe(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!exe) return false;
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return false;
  UniqueFd gateRead(gate[0]);
  UniqueFd gateWrite(gate[1]);

  // Everything the child needs is built before fork: it may not allocate.
  std::vector<std::string> argvText;
  argvText.push_back(path);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0)
    RunChild(exe.Get(), gateRead.Get(), gateWrite.Get(), argv.data(), keepFds.data(),
             keepFds.size());

  pid_ = pid;
  reaped_ = false;
  gate_ = std::move(gateWrite);
  pidfd_.Reset(PidfdOpen(pid));
  if (!pidfd_) {
    gate_.Reset();
    WaitForExit();
    pid_ = -1;
    return false;
  }
  return true;
}

bool SlaveProcess::OpenGate() {
  if (!gate_) return false;
  const char go = 1;
  ssize_t n;
  do {
    n = ::write(gate_.Get(), &go, 1);
  } while (n < 0 && errno == EINTR);
  gate_.Reset();
  return n == 1;
}

std::uint32_t SlaveProcess::Affinity() const {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pid_ <= 0 || ::sched_getaffinity(pid_, sizeof set, &set) != 0) return 0;
  std::uint32_t mask = 0;
  for (int cpu = 0; cpu < 32; ++cpu)
    if (CPU_ISSET(cpu, &set)) mask |= 1U << cpu;
  return mask;
}

bool SlaveProcess::SetAffinity(std::uint32_t mask) const {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 32; ++cpu)
    if (mask & (1U << cpu)) CPU_SET(cpu, &set);
  return pid_ > 0 && ::sched_setaffinity(pid_, sizeof set, &set) == 0;
}

int SlaveProcess::WaitForExit() {
  if (pid_ <= 0) return -1;
  siginfo_t info{};
  int r;
  do {
    r = pidfd_ ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.Get()), &info, WEXITED)
               : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno == EINVAL && pidfd_) {  // kernels before P_PIDFD
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    } while (r != 0 && errno == EINTR);
  }
  if (r != 0) {
    // Reaped elsewhere (SIGCHLD ignored, or another waiter): still return only once the
    // process has really ended, which its pidfd shows.
    if (pidfd_) {
      pollfd p{pidfd_.Get(), POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    }
    reaped_ = true;
    return -1;
  }
  reaped_ = true;
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

bool SlaveProcess::HasEnded() const {
  if (pid_ <= 0) return true;
  if (reaped_) return true;
  pollfd p{pidfd_.Get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool SlaveProcess::Kill(int signal) const {
  if (pid_ <= 0) return false;
  // The pidfd names this very process even after it was reaped, so no other
  // process can receive the signal.
  if (pidfd_) return ::syscall(SYS_pidfd_send_signal, pidfd_.Get(), signal, nullptr, 0) == 0;
  return !reaped_ && ::kill(pid_, signal) == 0;
}

}  // namespace velmorant
