/*
 * Feeds the HTTP library from a socket, with the request line altered on the way. The first read
 * collects that line, rewrites it into pending_ and hands it out from there; once pending_ is used
 * up, reads go straight to the socket. The deadline set at construction and the byte count in
 * received_ span the whole life of the stream, while each write has its own timeout.
 */
#include "RequestLineStream.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmorant::server {

namespace {

// Also true when poll reports a hangup or an error; the recv or send that follows then meets it.
bool Wait(socket_t sock, short events, int timeoutMs) {
  pollfd p{sock, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

void Address(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

}  // namespace

// "/a?b?c=1" becomes "/a?b%3Fc=1". Each replaced mark adds two bytes, so the reserve covers four
// of them without growing.
std::string RewriteRequestLine(const std::string& line) {
  std::string out;
  out.reserve(line.size() + 8);
  bool seen = false;
  for (char c : line) {
    if (c == '?') {
      if (seen) {
        out += "%3F";
        continue;
      }
      seen = true;
    }
    out.push_back(c);
  }
  return out;
}

// The time left shrinks with every call, so a client sending one byte at a time gains nothing. It
// stops at 0 because poll takes a negative timeout as "wait forever".
int RequestLineStream::ReadWaitMs() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool RequestLineStream::FillRequestLine() {
  std::string line;
  char buf[2048];
  // Only the request line is taken from the socket: a look at what has arrived says
  // how much of it belongs to the line, and the rest stays for the library.
  for (;;) {
    if (line.size() >= limits_.maxRequestLine) return false;
    if (!Wait(sock_, POLLIN, ReadWaitMs())) return false;
    const std::size_t room = std::min(sizeof buf, limits_.maxRequestLine - line.size());
    ssize_t n;
    do {
      // MSG_PEEK leaves the bytes queued; the second recv removes them only up to and including
      // the newline, so headers that arrived in the same packet stay in the socket.
      n = ::recv(sock_, buf, room, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    const char* end = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
    const std::size_t take = end ? static_cast<std::size_t>(end - buf) + 1 : static_cast<size_t>(n);
    do {
      n = ::recv(sock_, buf, take, 0);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(take)) return false;
    line.append(buf, take);
    if (end) break;
  }
  // Counts the bytes as they came from the socket, before the rewriting lengthens them.
  received_ = line.size();
  pending_ = RewriteRequestLine(line);
  offset_ = 0;
  lineDone_ = true;
  return true;
}

bool RequestLineStream::is_readable() const {
  // poll knows nothing of bytes already taken off the socket, so these have to be checked first.
  if (offset_ < pending_.size()) return true;
  return Wait(sock_, POLLIN, ReadWaitMs());
}

bool RequestLineStream::is_writable() const {
  return Wait(sock_, POLLOUT, limits_.writeTimeoutMs);
}

ssize_t RequestLineStream::read(char* ptr, size_t size) {
  if (!lineDone_ && !FillRequestLine()) return -1;
  if (offset_ < pending_.size()) {
    size_t n = std::min(size, pending_.size() - offset_);
    std::copy_n(pending_.data() + offset_, n, ptr);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  if (received_ >= limits_.maxRequestBytes) return -1;
  if (!Wait(sock_, POLLIN, ReadWaitMs())) return -1;
  // Cannot become 0 through the limit, as the test above has returned by then; a 0 from recv
  // therefore still means that the peer closed.
  size = std::min(size, limits_.maxRequestBytes - received_);
  ssize_t n;
  do {
    n = ::recv(sock_, ptr, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) received_ += static_cast<std::size_t>(n);
  return n;
}

ssize_t RequestLineStream::write(const char* ptr, size_t size) {
  if (!Wait(sock_, POLLOUT, limits_.writeTimeoutMs)) return -1;
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL a client that has gone away would raise SIGPIPE and end the process. A
    // short count is passed on to the caller.
    n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void RequestLineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, ip, port);
}

void RequestLineStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, ip, port);
}

}  // namespace velmorant::server
