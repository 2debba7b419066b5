/*
 * Runs the project server from the command line to its exit code. It parses the options, builds
 * the store, the handler and the HTTP server, registers the routes, binds the port, starts the
 * verifier and then blocks in the listening loop. A signal or a lost store stops that loop, after
 * which the verifier is stopped too. The exit code is 2 for bad options, 1 for a failed start or a
 * lost store and 0 otherwise.
 */
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

#include "InterfaceHandler.h"
#include "InterfaceServer.h"
#include "ServerOptions.h"
#include "StatusPage.h"
#include "Verifier.h"

using namespace velmorant::server;

namespace {

// Breaks off the first answers after their headers, so that clients meet a connection
// that drops in the middle of a reply.
class AnswerDropper {
 public:
  explicit AnswerDropper(std::int64_t count) : left_(count) {}
  // Claims one drop. A negative count is left alone and answers true each time; a positive one
  // goes down by one per claim, so 2 gives true, true, false. When another thread changes the
  // count first, the failed exchange reloads left and the loop decides again.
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

// The first failure that makes the store untrustworthy ends the server.
class StoreLoss {
 public:
  // Several workers may meet the same loss at once: the first text is kept and later calls return
  // early. The lock is released before printing and stopping.
  void Report(const std::string& what, InterfaceServer& server) {
    {
      std::lock_guard lock(mutex_);
      if (!what_.empty()) return;
      what_ = what;
    }
    std::cerr << "velmorant-server: " << what << "; no more requests are served\n";
    server.stop();
  }
  std::string What() {
    std::lock_guard lock(mutex_);
    return what_;
  }

 private:
  std::mutex mutex_;
  std::string what_;
};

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
    // Objects declared later hold references to the earlier ones, and destruction runs backwards,
    // so the store has to stay first.
    ProjectStore store(options->database, options->computation, options->policy);
    InterfaceHandler handler(store, options->behaviour);
    ConnectionLimits limits;
    limits.requestDeadlineMs = options->requestTimeoutMs;
    InterfaceServer server(limits, options->workers);
    AnswerDropper dropper(options->dropConnections);
    StoreLoss loss;
    // Every route answers 503 once the store is lost; other store errors answer 500,
    // which the client treats as a network failure and retries.
    auto guarded = [&](auto&& body) {
      return [&, body](const httplib::Request& req, httplib::Response& res) {
        try {
          // Clauses are tried in order, so a StoreFailure gets its 503 and stops the server here,
          // without reaching the general clause below.
          body(req, res);
        } catch (const StoreFailure& e) {
          res.status = 503;
          res.set_content("store lost\n", "text/plain");
          loss.Report(e.what(), server);
        } catch (const std::exception& e) {
          std::cerr << "velmorant-server: " << e.what() << "\n";
          res.status = 500;
          res.set_content("server error\n", "text/plain");
        }
      };
    };
    server.Get(
        "/isapi/interfacev4.dll", guarded([&](const httplib::Request& req, httplib::Response& res) {
          // The request name ends at the target's second question mark, which
          // reached us as %3F.
          std::string target = req.target;
          auto mark = target.find('?');
          std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
          // "adduser%3Fa=1" becomes "adduser?a=1": the first "%3F" at position 7 gives way to a
          // mark and the text goes on from position 10. Later ones stay escaped, and a query that
          // already holds a plain mark is left as it is.
          if (auto second = query.find("%3F");
              second != std::string::npos && query.find('?') == std::string::npos)
            query = query.substr(0, second) + "?" + query.substr(second + 3);
          // The request is handled in full before the drop is decided, so whatever it changed
          // stays changed although the client sees no answer.
          std::string body = handler.Handle(query);
          if (dropper.TakeOne()) {
            // Headers go out, then the connection closes before any byte of the body.
            res.set_content_provider(body.size(), "text/plain",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
          }
          res.set_content(body, "text/plain");
        }));
    server.Get("/", guarded([&](const httplib::Request&, httplib::Response& res) {
                 res.set_content(
                     RenderStatusPage(store.Figures(10, std::time(nullptr)), "Velmorant project"),
                     "text/html; charset=utf-8");
               }));
    server.Get("/stats.json", guarded([&](const httplib::Request&, httplib::Response& res) {
                 res.set_content(RenderStatsJson(store.Figures(10, std::time(nullptr))),
                                 "application/json");
               }));
    int port = options->port;
    if (port == 0) {
      port = server.bind_to_any_port(options->host);
    } else if (!server.bind_to_port(options->host, port)) {
      port = -1;
    }
    // Both ways of binding report failure as a negative port, so one test covers them. It comes
    // before the verifier starts.
    if (port < 0) {
      std::cerr << "velmorant-server: cannot listen on " << options->host << ":" << options->port
                << "\n";
      return 1;
    }
    if (!server.RaiseBacklog()) std::cerr << "velmorant-server: cannot lengthen the listen queue\n";
    Verifier verifier(store);
    verifier.Start();
    running = &server;
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    // Prints the port really bound, which differs from the option when that was 0; endl flushes,
    // so a program reading the output through a pipe sees it at once.
    std::cout << "listening on " << options->host << ":" << port << std::endl;
    server.listen_after_bind();
    // From here on a late signal finds no server to stop.
    running = nullptr;
    verifier.Stop();
    // A lost store ends the loop just as a signal does; the recorded text tells the two apart.
    if (std::string what = loss.What(); !what.empty()) return 1;
  } catch (const std::exception& e) {
    std::cerr << "velmorant-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
