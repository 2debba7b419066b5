/*
 * Lets processes of one user exchange short texts over a Unix stream socket with a path. A
 * listener binds the path, hands out connected peers and removes its socket file when closed; a
 * request connects, sends one line, ends its sending side and reads the answer until the peer
 * closes. Both ends compare the peer's user id with their own. The sockets are non-blocking, so
 * the read and write helpers try first and poll up to a deadline only when the call would block.
 */
#include "platform/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/SingleInstance.h"

namespace velmorant {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kSocketName[] = "/velmorant.socket";

// The path must be shorter than sun_path, so that a zero byte still ends it; an empty or too long
// one is refused rather than cut.
bool MakeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

UniqueFd NewSocket() {
  return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// Milliseconds left before `deadline` for poll, never negative.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// poll also returns above 0 for an error or a hang-up, so true means only that the caller should
// try its call again, which then reports the failure.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, MillisecondsLeft(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Whether a process is listening on `path`: a connection that the kernel refuses
// means the file is a leftover of a listener that has ended.
bool SomeoneListens(const sockaddr_un& address) {
  UniqueFd probe = NewSocket();
  if (!probe) return true;  // cannot tell: never take the path over
  if (::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
    return true;
  // ENOENT means the file has gone meanwhile. Any other error, such as missing permission, counts
  // as a listener, so the file is left alone.
  return errno != ECONNREFUSED && errno != ENOENT;
}

// Device and inode together name one file, so a new socket at the same path can be told from the
// old one. lstat keeps a symbolic link from counting as its target.
bool Identify(const std::string& path, dev_t& device, ino_t& inode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

}  // namespace

std::string LocalSocketPathFor(const char* xdgRuntimeDir, const std::string& tmpRoot) {
  const std::string dir = SessionLockDirectory(xdgRuntimeDir, tmpRoot);
  if (dir.empty()) return {};
  const std::string path = dir + kSocketName;
  sockaddr_un address;
  return MakeAddress(path, address) ? path : std::string();
}

LocalSocketListener::~LocalSocketListener() {
  Close();
}

LocalSocketListener::LocalSocketListener(LocalSocketListener&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_) {
  other.path_.clear();
}

LocalSocketListener& LocalSocketListener::operator=(LocalSocketListener&& other) noexcept {
  if (this != &other) {
    // Must run before the members are overwritten: it needs the old path, device and inode to
    // remove the old socket file.
    Close();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    other.path_.clear();
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

void LocalSocketListener::Close() {
  if (!fd_) return;
  // Only our own file goes: a successor may already listen on a new one.
  dev_t device = 0;
  ino_t inode = 0;
  if (Identify(path_, device, inode) && device == device_ && inode == inode_)
    ::unlink(path_.c_str());
  fd_.Reset();
}

LocalSocketListener LocalSocketListener::Listen(const std::string& path) {
  LocalSocketListener listener;
  sockaddr_un address;
  if (!MakeAddress(path, address)) return listener;
  UniqueFd fd = NewSocket();
  if (!fd) return listener;
  // Created with no access for others, before anyone can connect.
  const mode_t old = ::umask(0177);
  int rc = ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // The path is taken: a leftover socket file is removed and bind tried once more. If someone
  // listens, rc stays nonzero and the caller gets a listener without a descriptor.
  if (rc != 0 && errno == EADDRINUSE && !SomeoneListens(address)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    rc = ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }
  ::umask(old);
  if (rc != 0 || ::listen(fd.Get(), 8) != 0) return listener;
  if (!Identify(path, listener.device_, listener.inode_)) return listener;
  listener.fd_ = std::move(fd);
  listener.path_ = path;
  return listener;
}

UniqueFd LocalSocketListener::Accept(std::chrono::milliseconds timeout) {
  return NextPeer(-1, Clock::now() + timeout);
}

UniqueFd LocalSocketListener::AcceptUnless(int wakeFd) {
  return NextPeer(wakeFd, std::nullopt);
}

// Waits for a peer of our own user. A negative wakeFd is left out of the poll, and no deadline
// means no time limit. Peers of other users are dropped and the wait goes on against the same
// deadline.
UniqueFd LocalSocketListener::NextPeer(int wakeFd, std::optional<Clock::time_point> deadline) {
  if (!fd_) return UniqueFd();
  for (;;) {
    pollfd p[2] = {{fd_.Get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int rc = ::poll(p, wakeFd >= 0 ? 2 : 1, deadline ? MillisecondsLeft(*deadline) : -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return UniqueFd();
    // Checked before accepting, so a wake-up wins over a client that is already waiting.
    if (wakeFd >= 0 && p[1].revents != 0) return UniqueFd();
    UniqueFd peer(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return UniqueFd();
    }
    if (PeerUid(peer.Get()) == static_cast<long>(::geteuid())) return peer;
  }
}

long PeerUid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
  return static_cast<long>(credentials.uid);
}

bool WriteAllBefore(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE, which
    // by default ends the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && WaitFor(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

std::optional<std::string> ReadLineBefore(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string line;
  char c = 0;
  while (line.size() < limit) {
    // One byte at a time, so nothing after the line feed is taken from the socket. The line must
    // be shorter than limit: with 4, "abc" passes and "abcd" fails.
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n == 1) {
      if (c == '\n') return line;
      line.push_back(c);
      continue;
    }
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && WaitFor(fd, POLLIN, deadline)) continue;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> ReadAllBefore(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > limit) return std::nullopt;
      continue;
    }
    if (n == 0) return text;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && WaitFor(fd, POLLIN, deadline)) continue;
    return std::nullopt;
  }
}

std::optional<std::string> LocalRequest(const std::string& path, std::string_view request,
                                        std::chrono::milliseconds timeout) {
  // Shared by connecting, sending and reading, so the timeout covers the steps together, not each
  // one.
  const auto deadline = Clock::now() + timeout;
  sockaddr_un address;
  if (!MakeAddress(path, address)) return std::nullopt;
  UniqueFd fd = NewSocket();
  if (!fd) return std::nullopt;
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return std::nullopt;
    if (!WaitFor(fd.Get(), POLLOUT, deadline)) return std::nullopt;
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
      return std::nullopt;
  }
  // Only a listener of our own user is believed.
  if (PeerUid(fd.Get()) != static_cast<long>(::geteuid())) return std::nullopt;
  std::string line(request);
  line.push_back('\n');
  if (!WriteAllBefore(fd.Get(), line, deadline)) return std::nullopt;
  ::shutdown(fd.Get(), SHUT_WR);
  // The answer carries no length: its end is the peer's close, and 1048576 bytes are the most it
  // may hold.
  return ReadAllBefore(fd.Get(), 1 << 20, deadline);
}

}  // namespace velmorant
