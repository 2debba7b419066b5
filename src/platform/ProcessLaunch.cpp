/*
 * Starts a program as a detached process through posix_spawn. A short-lived setup object first
 * fills the attribute and file-action records; the launch function then builds the argument array
 * and passes it all to one spawn call. A failed setup or spawn gives -1.
 */
#include "platform/ProcessLaunch.h"

#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace velmorant {

namespace {

// Owns the spawn attribute and file-action records for the length of one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    attrOk_ = ::posix_spawnattr_init(&attr_) == 0;
    actionsOk_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    // A record whose init failed must not be destroyed, so each has its own flag.
    if (attrOk_) ::posix_spawnattr_destroy(&attr_);
    if (actionsOk_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool Prepare(const std::string& workingDirectory) {
    if (!attrOk_ || !actionsOk_) return false;
    // The caller may have blocked or ignored signals (the GUI toolkit does for some);
    // the new process starts clean.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (::posix_spawnattr_setsigmask(&attr_, &none) != 0) return false;
    if (::posix_spawnattr_setsigdefault(&attr_, &all) != 0) return false;
    // The mask and default set stored above take effect only through these flags.
    if (::posix_spawnattr_setflags(
            &attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
      return false;
    // The child changes directory before it executes, so a relative executable path is looked up
    // from there.
    return ::posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory.c_str()) == 0;
  }

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attrOk_ = false;
  bool actionsOk_ = false;
};

}  // namespace

pid_t SpawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::string& workingDirectory) {
  SpawnSetup setup;
  if (!setup.Prepare(workingDirectory)) return -1;
  std::vector<char*> argv;
  // Two extra slots hold the path and the closing null: three arguments make five entries. The
  // pointers borrow the caller's strings, which must stay unchanged until the spawn call returns.
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attr(), argv.data(),
                    environ) != 0)
    return -1;
  return pid;
}

}  // namespace velmorant
