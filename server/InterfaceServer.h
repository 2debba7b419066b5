#pragma once

#include <httplib.h>

namespace velmorant::server {

// An httplib server that accepts the client's request targets, which hold a second
// "?" that the library alone answers with 400 (see RequestLineStream). It serves one
// request per connection, as the client opens one connection per request. Tests of
// the client's requests use it as their loopback peer too.
class InterfaceServer : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace velmorant::server
