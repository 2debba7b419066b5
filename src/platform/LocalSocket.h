#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace velmorant {

// A stream socket on a path in the file system (AF_UNIX), through which the client
// running in a login session answers the commands of later starts in that session.

// The socket's path in the session's private directory (see SessionLockDirectory);
// empty when there is no such directory or the path is too long for a socket address.
std::string LocalSocketPathFor(const char* xdgRuntimeDir, const std::string& tmpRoot = "/tmp");

// A listening socket that removes its own file when it ends, unless another listener
// has replaced the file meanwhile.
class LocalSocketListener {
 public:
  LocalSocketListener() = default;
  ~LocalSocketListener();
  LocalSocketListener(const LocalSocketListener&) = delete;
  LocalSocketListener& operator=(const LocalSocketListener&) = delete;
  LocalSocketListener(LocalSocketListener&& other) noexcept;
  LocalSocketListener& operator=(LocalSocketListener&& other) noexcept;

  // Listens on `path`, readable and writable by its owner only. A file left there by
  // a listener that has died is replaced; a live listener is never taken over, so
  // the result is not listening while another process answers on `path`.
  static LocalSocketListener Listen(const std::string& path);

  bool Listening() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }

  // The next connection from a process of this same user, or an invalid descriptor
  // when none arrives within `timeout`. Connections of other users are closed unread.
  UniqueFd Accept(std::chrono::milliseconds timeout);
  // The same, with no time limit: waits until a connection arrives or `wakeFd` turns
  // readable (it is not read), so that a serving thread sleeps until there is work or
  // an end. Invalid when woken, or when accepting fails for another reason than a
  // connection given up meanwhile.
  UniqueFd AcceptUnless(int wakeFd);

 private:
  void Close();
  // Accept's work: no deadline waits without a limit, `wakeFd` < 0 is not watched.
  UniqueFd NextPeer(int wakeFd, std::optional<std::chrono::steady_clock::time_point> deadline);

  UniqueFd fd_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// The user id of the process at the other end of a connected local socket, or -1.
long PeerUid(int fd);

// Writes all of `data` before `deadline`; false on an error or when time runs out.
bool WriteAllBefore(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline);

// Reads up to the first newline (not included), at most `limit` bytes, before
// `deadline`; nothing when the peer closes first, on an error, or when time runs out.
std::optional<std::string> ReadLineBefore(int fd, std::size_t limit,
                                          std::chrono::steady_clock::time_point deadline);

// Reads until the peer closes, at most `limit` bytes, before `deadline`.
std::optional<std::string> ReadAllBefore(int fd, std::size_t limit,
                                         std::chrono::steady_clock::time_point deadline);

// Connects to `path`, sends `request` and a newline, and returns everything the
// listener writes back before it closes; nothing when no listener answers in time.
std::optional<std::string> LocalRequest(const std::string& path, std::string_view request,
                                        std::chrono::milliseconds timeout);

}  // namespace velmorant
