#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "InterfaceHandler.h"
#include "InterfaceServer.h"
#include "ServerOptions.h"

using namespace velmorant::server;

namespace {

// Breaks off the first answers after their headers, so that clients meet a connection
// that drops in the middle of a reply.
class AnswerDropper {
 public:
  explicit AnswerDropper(std::int64_t count) : left_(count) {}
  bool TakeOne() {
    std::int64_t left = left_.load();
    while (left != 0) {
      if (left < 0 || left_.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
  }

 private:
  std::atomic<std::int64_t> left_;
};

InterfaceServer* running = nullptr;

void Stop(int) {
  if (running) running->stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = ParseServerOptions(argc, argv, error);
  if (!options) {
    std::cerr << "velmorant-server: " << error << "\n\n" << ServerUsage();
    return 2;
  }
  if (options->help) {
    std::cout << ServerUsage();
    return 0;
  }
  try {
    ProjectStore store(options->database, options->computation);
    InterfaceHandler handler(store, options->behaviour);
    InterfaceServer server;
    AnswerDropper dropper(options->dropConnections);
    server.Get("/isapi/interfacev4.dll", [&](const httplib::Request& req, httplib::Response& res) {
      // The request name ends at the target's second question mark, which reached us as %3F.
      std::string target = req.target;
      auto mark = target.find('?');
      std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
      if (auto second = query.find("%3F");
          second != std::string::npos && query.find('?') == std::string::npos)
        query = query.substr(0, second) + "?" + query.substr(second + 3);
      std::string body = handler.Handle(query);
      if (dropper.TakeOne()) {
        // Headers go out, then the connection closes before any byte of the body.
        res.set_content_provider(body.size(), "text/plain",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
      }
      res.set_content(body, "text/plain");
    });
    int port = options->port;
    if (port == 0) {
      port = server.bind_to_any_port(options->host);
    } else if (!server.bind_to_port(options->host, port)) {
      port = -1;
    }
    if (port < 0) {
      std::cerr << "velmorant-server: cannot listen on " << options->host << ":" << options->port
                << "\n";
      return 1;
    }
    running = &server;
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    std::cout << "listening on " << options->host << ":" << port << std::endl;
    server.listen_after_bind();
  } catch (const std::exception& e) {
    std::cerr << "velmorant-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
