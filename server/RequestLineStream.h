#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

#include "InterfaceServer.h"

namespace velmorant::server {

// A connection's byte stream in which the request line's second and later "?" are
// sent on as "%3F". The client's request targets carry two question marks (the
// interface path, the request name, then its query), which the HTTP library refuses;
// every "?" inside a value the client escapes itself, so only these are rewritten.
// Reading ends at the limits: a request that is too long or too slow in arriving
// reads as a closed connection.
class RequestLineStream : public httplib::Stream {
 public:
  RequestLineStream(socket_t sock, const ConnectionLimits& limits)
      : sock_(sock),
        limits_(limits),
        deadline_(std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(limits.requestDeadlineMs)) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  bool FillRequestLine();
  int ReadWaitMs() const;

  socket_t sock_;
  ConnectionLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  std::size_t received_ = 0;
  bool lineDone_ = false;
  std::string pending_;  // rewritten bytes not yet handed out
  std::size_t offset_ = 0;
};

// The first "?" separates the path; later ones are rewritten (see above).
std::string RewriteRequestLine(const std::string& line);

}  // namespace velmorant::server
