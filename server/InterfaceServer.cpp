#include "InterfaceServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include "RequestLineStream.h"

namespace velmorant::server {

bool InterfaceServer::process_and_close_socket(socket_t sock) {
  bool closed = false;
  bool ok;
  {
    RequestLineStream stream(sock, 30000);
    ok = process_request(stream, true, closed, nullptr);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace velmorant::server
