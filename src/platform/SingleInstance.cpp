#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace velmorant {

namespace {

constexpr char kDirectoryLockName[] = "/.VELMORANT.lock";
constexpr char kSessionLockName[] = "/VELMORANTISRUNNING.lock";
// How often a successor looks whether its predecessor has let go of the locks.
constexpr std::chrono::milliseconds kRetryInterval{20};

}  // namespace

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
}

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), locked_(std::exchange(other.locked_, false)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

LockFile LockFile::Open(const std::string& path, unsigned mode) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  // flock needs no write access, so a file created by one user serves every user who
  // can read it. A newly created file gets `mode` whatever the umask says.
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
  if (fd >= 0) {
    (void)::fchmod(fd, mode);
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), flags);
  }
  if (fd < 0) return LockFile();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return LockFile();
  }
  return LockFile(fd);
}

LockFile::TryResult LockFile::TryLock() {
  if (fd_ < 0) return TryResult::Failed;
  if (locked_) return TryResult::Locked;
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    locked_ = true;
    return TryResult::Locked;
  }
  return errno == EWOULDBLOCK ? TryResult::HeldElsewhere : TryResult::Failed;
}

std::string SessionLockDirectory(const char* xdgRuntimeDir, const std::string& tmpRoot) {
  if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') return xdgRuntimeDir;
  const uid_t uid = ::geteuid();
  std::string dir = tmpRoot + "/velmorant-" + std::to_string(uid);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Another user may have made the name first, as a directory or a link: use it only
  // when it is ours alone.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return {};
  return dir;
}

InstanceLockPaths InstanceLockPathsFor(const std::string& exepath, const char* xdgRuntimeDir,
                                       const std::string& tmpRoot) {
  InstanceLockPaths paths;
  paths.directory = exepath + kDirectoryLockName;
  const std::string session = SessionLockDirectory(xdgRuntimeDir, tmpRoot);
  if (!session.empty()) paths.session = session + kSessionLockName;
  return paths;
}

SingleInstance::SingleInstance(InstanceLockPaths paths) : paths_(std::move(paths)) {}

SingleInstance::~SingleInstance() {
  if (waiter_.joinable()) {
    waiter_.request_stop();
    waiter_.join();
  }
}

bool SingleInstance::Test(const std::string& path, unsigned mode, LockFile& lock,
                          std::atomic<bool>& held) {
  if (path.empty()) return true;
  if (!lock.IsOpen()) lock = LockFile::Open(path, mode);
  const LockFile::TryResult result = lock.TryLock();
  held = result == LockFile::TryResult::Locked;
  return result != LockFile::TryResult::HeldElsewhere;
}

bool SingleInstance::TestDirectory() {
  return Test(paths_.directory, 0644, directory_, directoryHeld_);
}

bool SingleInstance::TestSession() {
  return Test(paths_.session, 0600, session_, sessionHeld_);
}

void SingleInstance::AcquireWhenFree() {
  if (waiter_.joinable()) return;
  if (!paths_.directory.empty() && !directory_.IsOpen())
    directory_ = LockFile::Open(paths_.directory, 0644);
  if (!paths_.session.empty() && !session_.IsOpen())
    session_ = LockFile::Open(paths_.session, 0600);
  waiter_ = std::jthread([this](std::stop_token stop) { WaitForLocks(stop); });
}

void SingleInstance::WaitForLocks(std::stop_token stop) {
  // A lock that failed for a reason other than being held is given up, as a failed
  // test is at start-up.
  bool directoryPending = directory_.IsOpen() && !directory_.IsLocked();
  bool sessionPending = session_.IsOpen() && !session_.IsLocked();
  while (directoryPending || sessionPending) {
    if (directoryPending) {
      const auto result = directory_.TryLock();
      if (result == LockFile::TryResult::Locked) directoryHeld_ = true;
      directoryPending = result == LockFile::TryResult::HeldElsewhere;
    }
    if (sessionPending) {
      const auto result = session_.TryLock();
      if (result == LockFile::TryResult::Locked) sessionHeld_ = true;
      sessionPending = result == LockFile::TryResult::HeldElsewhere;
    }
    if (!directoryPending && !sessionPending) break;
    std::unique_lock lock(waitMutex_);
    waitWake_.wait_for(lock, stop, kRetryInterval, [] { return false; });
    if (stop.stop_requested()) break;
  }
}

}  // namespace velmorant
