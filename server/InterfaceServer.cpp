/*
 * Runs an httplib server on a fixed pool of workers and serves one request per connection through
 * a RequestLineStream that applies the limits. The socket options callback records the listening
 * socket, which RaiseBacklog needs, so that call must follow the bind.
 */
#include "InterfaceServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include "RequestLineStream.h"

namespace velmorant::server {

InterfaceServer::InterfaceServer(ConnectionLimits limits, int workers, int backlog)
    : limits_(limits), backlog_(backlog) {
  // Zero or a negative count becomes one worker.
  const std::size_t threads = static_cast<std::size_t>(workers > 0 ? workers : 1);
  new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listener_.store(sock);
  });
}

bool InterfaceServer::RaiseBacklog() {
  const socket_t sock = listener_.load();
  // Linux lets listen() on a listening socket change its queue length.
  return sock != INVALID_SOCKET && ::listen(sock, backlog_) == 0;
}

bool InterfaceServer::process_and_close_socket(socket_t sock) {
  bool closed = false;
  bool ok;
  {
    // The inner scope destroys the stream before its socket is closed.
    RequestLineStream stream(sock, limits_);
    ok = process_request(stream, true, closed, nullptr);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace velmorant::server
