#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace velmorant {

// An advisory lock file (flock, exclusive, non-blocking), held until the object dies.
// The kernel drops the lock when the process ends, however it ends. The descriptor is
// close-on-exec so that a started successor or slave never inherits the lock.
class LockFile {
 public:
  enum class TryResult { Locked, HeldElsewhere, Failed };

  LockFile() = default;
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;

  // Opens the file, creating it with `mode` when missing; never follows a symbolic link.
  static LockFile Open(const std::string& path, unsigned mode);

  bool IsOpen() const { return fd_ >= 0; }
  bool IsLocked() const { return locked_; }
  // "HeldElsewhere" also when another descriptor of this same process holds it.
  TryResult TryLock();

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool locked_ = false;
};

// Where the two locks lie. An empty path means that lock is not available here,
// which lets start-up go on without that test.
struct InstanceLockPaths {
  std::string directory;  // one per client directory, for all users
  std::string session;    // one per login session, whatever the directory
};

// The session's private directory: $XDG_RUNTIME_DIR when set to an absolute path,
// else "<tmpRoot>/velmorant-<uid>", created mode 0700 and used only when it is a real
// directory (no symbolic link) owned by this user that nobody else can write to.
// Empty when no such directory can be had.
std::string SessionLockDirectory(const char* xdgRuntimeDir, const std::string& tmpRoot = "/tmp");

InstanceLockPaths InstanceLockPathsFor(const std::string& exepath, const char* xdgRuntimeDir,
                                       const std::string& tmpRoot = "/tmp");

// The rule that only one client runs per directory and per login session.
class SingleInstance {
 public:
  explicit SingleInstance(InstanceLockPaths paths);
  // Stops a background wait that is still under way, then drops the locks.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Each takes its lock; false only when another process holds it. A lock that
  // cannot be had for any other reason (no such directory, no permission) gives true.
  bool TestDirectory();
  bool TestSession();

  // For a successor started while its predecessor still holds both locks: a
  // background thread takes each lock as soon as it is free, so that a later client
  // is refused as before.
  void AcquireWhenFree();

  bool HoldsDirectoryLock() const { return directoryHeld_.load(); }
  bool HoldsSessionLock() const { return sessionHeld_.load(); }

 private:
  static bool Test(const std::string& path, unsigned mode, LockFile& lock, std::atomic<bool>& held);
  void WaitForLocks(std::stop_token stop);

  InstanceLockPaths paths_;
  // Touched by the caller until AcquireWhenFree, then only by the waiting thread.
  LockFile directory_;
  LockFile session_;
  std::atomic<bool> directoryHeld_{false};
  std::atomic<bool> sessionHeld_{false};
  std::mutex waitMutex_;
  std::condition_variable_any waitWake_;
  std::jthread waiter_;  // last member: joined before the locks are closed
};

}  // namespace velmorant
