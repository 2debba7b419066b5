/*
 * Plays the client towards a real slave process. The constructor creates the shared block and the
 * descriptors, writes their numbers into the block and starts the slave by fork and exec. After
 * that, commands and messages are copied through the block, and each transfer is signalled by one
 * eventfd and answered by another. A pidfd tells when the slave has ended, and the exit status is
 * collected once and kept.
 */
#include "SlaveHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace velmorant::testing {
namespace {

bool PollIn(int fd, Millis timeout) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && (p.revents & POLLIN);
}

// Called directly: glibc 2.36 declares pidfd_open without C linkage for C++.
int PidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void Set(int fd) {
  const std::uint64_t one = 1;
  if (::write(fd, &one, sizeof one) != sizeof one) throw std::runtime_error("eventfd write");
}

// Auto-reset wait: poll, then read; a lost read (EAGAIN) waits again.
bool WaitAuto(int fd, Millis timeout) {
  // A fixed deadline keeps repeated rounds from stretching the timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait forever; zero still notices an event that is already
    // set.
    if (!PollIn(fd, std::max(left, Millis(0)))) return false;
    std::uint64_t v = 0;
    // Reading an eventfd returns its counter and resets it to zero, so several sets before one
    // read count as a single signal.
    if (::read(fd, &v, sizeof v) == sizeof v) return true;
  }
}

}  // namespace

SlaveHarness::SlaveHarness(const HarnessOptions& options) {
  memfd_ = ::memfd_create("slave-channel", MFD_CLOEXEC);
  if (memfd_ < 0 || ::ftruncate(memfd_, sizeof(SlaveChannel)) != 0)
    throw std::runtime_error("memfd");
  // MAP_SHARED lets the slave, which gets the same memfd, see what is written here and the other
  // way round.
  void* p = ::mmap(nullptr, sizeof(SlaveChannel), PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0);
  if (p == MAP_FAILED) throw std::runtime_error("mmap");
  block_ = static_cast<SlaveChannel*>(p);
  for (int& e : events_) e = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  clientPidfd_ = PidfdOpen(options.client != 0 ? options.client : ::getpid());
  if (clientPidfd_ < 0) throw std::runtime_error("pidfd_open");
  ::fcntl(clientPidfd_, F_SETFD, FD_CLOEXEC);
  // Plain descriptor numbers work in the slave too, because fork and exec keep the numbers of
  // descriptors left open.
  block_->EV_command = events_[0];
  block_->EV_commanddone = events_[1];
  block_->EV_message = events_[2];
  block_->EV_messagedone = events_[3];
  block_->EV_ready = events_[4];
  block_->clientProcess = clientPidfd_;
  block_->version = options.version;

  const std::string path = std::string(VELMORANT_BIN_DIR) + "/Velmorant Core";
  std::vector<std::string> args{path};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  if (options.lastArgument) args.push_back(std::to_string(memfd_));
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here on.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int keep[7] = {memfd_, events_[0], events_[1], events_[2], events_[3], events_[4], clientPidfd_};
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  // If exec fails, the child ends with 127, which WaitExit then returns; _exit skips the exit
  // handlers and stdio buffers copied from the parent.
  if (pid_ == 0) {
    // Only the channel's own descriptors cross exec.
    for (int fd : keep) ::fcntl(fd, F_SETFD, 0);
    if (options.cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(options.cpu, &set);
      ::sched_setaffinity(0, sizeof set, &set);
    }
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  // The child's pid cannot be reused before waitpid collects it, so this finds the right process
  // even if it has already ended.
  pidfd_ = PidfdOpen(pid_);
}

SlaveHarness::~SlaveHarness() {
  // Killing and then waiting leaves neither a running slave nor a zombie behind.
  if (!reaped_) {
    Kill();
    WaitExit(Millis(5000));
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  if (clientPidfd_ >= 0) ::close(clientPidfd_);
  for (int e : events_)
    if (e >= 0) ::close(e);
  if (block_ != nullptr) ::munmap(block_, sizeof(SlaveChannel));
  if (memfd_ >= 0) ::close(memfd_);
}

// Polls without reading, so the ready event stays set and later calls still see it.
bool SlaveHarness::WaitReady(Millis timeout) {
  return PollIn(events_[4], timeout);
}

std::optional<std::int32_t> SlaveHarness::Command(std::uint32_t code, const WorkUnitValues& values,
                                                  Millis timeout, Millis* elapsed) {
  SlaveCommand command{};
  command.code = code;
  command.values = values;
  command.sync = 1;
  // The command has to be complete in the block before the event announces it, and the result is
  // read only after the answering event.
  std::memcpy(&block_->command, &command, sizeof command);
  const auto start = std::chrono::steady_clock::now();
  Set(events_[0]);
  if (!WaitAuto(events_[1], timeout)) return std::nullopt;
  if (elapsed != nullptr)
    *elapsed = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
  return block_->command.result;
}

std::optional<SlaveMessage> SlaveHarness::NextMessage(Millis timeout, bool acknowledge) {
  if (!WaitAuto(events_[2], timeout)) return std::nullopt;
  SlaveMessage m;
  // Copied before the acknowledgement, after which the slave is free to write its next message
  // over this one.
  std::memcpy(&m, &block_->message, sizeof m);
  if (acknowledge) Acknowledge();
  return m;
}

void SlaveHarness::Acknowledge() {
  Set(events_[3]);
}

bool SlaveHarness::MessagePending() const {
  // Leaves the event set, so NextMessage can still take the message.
  return PollIn(events_[2], Millis(0));
}

std::optional<int> SlaveHarness::WaitExit(Millis timeout) {
  if (reaped_) return status_;
  // A pidfd becomes readable when its process ends, so the waitpid below does not block.
  if (!PollIn(pidfd_, timeout)) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  reaped_ = true;
  // A slave ended by SIGKILL (9) gives 128 + 9 = 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

void SlaveHarness::Kill() {
  // Once reaped, the pid may belong to another process.
  if (!reaped_) ::kill(pid_, SIGKILL);
}

WorkUnitValues Unit(std::int64_t param, std::int64_t from, std::int64_t to) {
  // From is passed twice because Current starts there: Unit(1, 0, 100) gives {1, 0, 0, 100}
  // followed by zeros.
  return {param, from, from, to, 0, 0, 0, 0, 0};
}

WorkUnitValues Resume(const WorkUnitValues& unit, const ProgressBlock& at) {
  // Param, From and To stay those of the unit; position, count, processor time and sum come from
  // the checkpoint.
  WorkUnitValues v = unit;
  v.Current = at.Current;
  v.Opn = at.Opn;
  v.CpuTime = at.CpuTime;
  v.High = at.High;
  v.Mid = at.Mid;
  v.Low = at.Low;
  return v;
}

}  // namespace velmorant::testing
