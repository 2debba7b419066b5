#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>

namespace velmorant::server {

// What one connection may cost the server before it is closed.
struct ConnectionLimits {
  int requestDeadlineMs = 5000;         // the request line and headers must arrive within this
  int writeTimeoutMs = 10000;           // per write of the answer
  std::size_t maxRequestLine = 8192;    // the client's longest target is well below 8 KiB
  std::size_t maxRequestBytes = 32768;  // request line and headers together
};

// An httplib server that accepts the client's request targets, which hold a second
// "?" that the library alone answers with 400 (see RequestLineStream). It serves one
// request per connection, as the client opens one connection per request. Slow or
// endless requests are cut off by ConnectionLimits, and the workers are many, so a
// few slow clients cannot hold up the others. Tests of the client's requests use it
// as their loopback peer too.
class InterfaceServer : public httplib::Server {
 public:
  explicit InterfaceServer(ConnectionLimits limits = {}, int workers = 64, int backlog = 1024);

  // After bind_to_port / bind_to_any_port: the listen queue holds `backlog`
  // connections (the library's own is 5, and on a busy server the kernel then drops
  // connection attempts, which clients retry only after seconds).
  bool RaiseBacklog();

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  int backlog_;
  std::atomic<socket_t> listener_{INVALID_SOCKET};
};

}  // namespace velmorant::server
