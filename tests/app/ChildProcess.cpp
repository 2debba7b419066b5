/*
 * Starts and watches real processes for tests, and reads kernel tables to see what they do. The
 * constructor spawns the child and opens a pidfd; WaitFor polls that descriptor, reaps the child
 * and stores its exit code, which Kill and the destructor consult before sending a signal. The
 * free functions look up lock holders, processor affinity and context switches without disturbing
 * what they observe.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace velmorant::testing {

ChildProcess::ChildProcess(std::vector<std::string> argStrings, const std::string& outputFile,
                           const std::string& workingDirectory, const Environment& environment) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  // Goes through a map so that an override replaces the inherited variable instead of adding a
  // second entry with the same name.
  for (const auto& [name, value] : environment) env[name] = value;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only after the vector is complete, because growing it could move the
  // strings; it must also live until the spawn.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = outputFile.empty() ? "/dev/null" : outputFile;
  // The actions run in this order in the child: the output file is opened before the directory
  // changes, so a relative path counts from the test's own directory.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  pid_ = pid;
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exitCode_) {
    ::kill(pid_, SIGKILL);
    WaitFor(std::chrono::seconds(10));
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

// A pidfd becomes readable when its process ends, so waitpid does not block after a successful
// poll. The code is kept because a child can be reaped only once; one killed by SIGKILL gives 128
// + 9 = 137.
std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  if (exitCode_ || pid_ <= 0) return exitCode_;
  pollfd p{pidfd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}

void ChildProcess::Kill(int signal) {
  // Once reaped, the pid may belong to another process, so no signal is sent then.
  if (pid_ > 0 && !exitCode_) ::kill(pid_, signal);
}

pid_t LockHolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:2a:5678 0 EOF"
    std::istringstream in(line);
    std::string number, kind, mode, access, device;
    long pid = 0;
    // A line for a blocked waiter has "->" before the lock type and is skipped, leaving only
    // holders.
    if (!(in >> number >> kind >> mode >> access >> pid >> device) || kind != "FLOCK") continue;
    const auto colon = device.rfind(':');
    if (colon == std::string::npos) continue;
    // The last part of the device field is the inode in decimal: "00:2a:5678" gives 5678.
    if (std::stoull(device.substr(colon + 1)) == st.st_ino) return static_cast<pid_t>(pid);
  }
  return 0;
}

Processors ProcessorsOf(pid_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  Processors processors;
  if (::sched_getaffinity(pid, sizeof(set), &set) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) processors.insert(cpu);
  return processors;
}

Processors FirstProcessorSet(int count) {
  const Processors allowed = ProcessorsOf(0);
  if (allowed.empty()) return {0};
  Processors first;
  for (int cpu : allowed) {
    // If 2, 3 and 5 are allowed, a count of 2 gives {2, 3}; a count above the number allowed gives
    // the whole set.
    if (static_cast<int>(first.size()) == count) break;
    first.insert(cpu);
  }
  return first;
}

std::string FirstProcessors(int count) {
  std::string list;
  for (int cpu : FirstProcessorSet(count)) {
    if (!list.empty()) list += ',';
    list += std::to_string(cpu);
  }
  return list;
}

long ThreadSleeps(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches only at the start of the line, so "nonvoluntary_ctxt_switches:" is not taken by
    // mistake.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

}  // namespace velmorant::testing
