/*
 * Writes the script that starts a client and ends that client again through the process id the
 * script leaves in a file.
 */
#include "ui/AccountTestSupport.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace velmorant::uitest {

void ClientProcessGuard::Kill() {
  const pid_t pid = Pid();
  // 0 means no id was written yet, and -1 is left by an earlier Kill. Passed to kill, they would
  // signal the whole process group or every reachable process.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  // The client is a child of this process when this process started it; reap it.
  for (int i = 0; i < 200; ++i) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    // A negative result means there is no such child to reap, so waiting on is pointless.
    if (r == pid || r < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::string WriteClientStarter(const std::string& path, const std::string& client,
                               const std::string& pidFile, const std::string& arguments,
                               const std::string& processors) {
  std::ofstream out(path, std::ios::trunc);
  out << "#!/bin/sh\n"
      << "echo $$ > '" << pidFile << "'\n"
      << "exec taskset -c " << processors << " '" << client << "' \"$@\" " << arguments << "\n";
  out.close();
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace velmorant::uitest
