#pragma once

// Clients that drive a server through the real cycle on loopback: each registers
// its own user, then downloads a unit, computes its true result and uploads it, one
// connection per request as the client does. Shared by the load benchmark and the
// test of two servers on one database.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"

namespace velmorant::test {

struct Handout {
  std::string user, unit;
};

struct LoadFigures {
  std::int64_t requests = 0, failures = 0, uploadsAccepted = 0;
  double seconds = 0;
  std::vector<double> latencyMs;
  std::vector<Handout> handouts;

  double RequestsPerSecond() const { return seconds > 0 ? requests / seconds : 0; }
  double PercentileMs(double p) {
    if (latencyMs.empty()) return 0;
    std::sort(latencyMs.begin(), latencyMs.end());
    const auto i = static_cast<std::size_t>(p / 100.0 * (latencyMs.size() - 1) + 0.5);
    return latencyMs[std::min(i, latencyMs.size() - 1)];
  }
};

struct LoadPlan {
  int clients = 1;
  std::chrono::milliseconds duration{2000};  // cycles go on until then...
  int cyclesPerClient = 0;                   // ...or, when above 0, this many cycles each
  std::string userPrefix = "load";
  std::vector<int> ports;  // clients are spread over these servers in turn
};

inline std::vector<std::string> ReplyWords(const std::string& body) {
  std::istringstream in(body);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

inline LoadFigures RunLoad(const LoadPlan& plan) {
  LoadFigures total;
  std::mutex mutex;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + plan.duration;
  std::vector<std::thread> threads;
  for (int k = 0; k < plan.clients; ++k) {
    threads.emplace_back([&, k] {
      const int port = plan.ports[static_cast<std::size_t>(k) % plan.ports.size()];
      const std::string user = plan.userPrefix + std::to_string(k);
      LoadFigures mine;
      auto ask = [&](const std::string& query) {
        const auto t0 = std::chrono::steady_clock::now();
        httplib::Client cli("127.0.0.1", port);
        cli.set_connection_timeout(30);
        cli.set_read_timeout(30);
        auto res = cli.Get("/isapi/interfacev4.dll?" + query);
        const auto t1 = std::chrono::steady_clock::now();
        ++mine.requests;
        mine.latencyMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (!res || res->status != 200) {
          ++mine.failures;
          return std::vector<std::string>{};
        }
        return ReplyWords(res->body);
      };
      ask(AddUserQuery(user, "pw", "load@example.org", "DE"));
      for (int cycle = 0;; ++cycle) {
        if (plan.cyclesPerClient > 0 ? cycle >= plan.cyclesPerClient
                                     : std::chrono::steady_clock::now() >= end)
          break;
        auto unit = ask(DownloadQuery(user, "pw"));
        if (unit.size() < 7 || unit[2] != "0") {
          if (unit.size() >= 3 && unit[2] == "1") break;  // the computation is used up
          continue;
        }
        mine.handouts.push_back({user, unit[3]});
        const auto result =
            TrueResult(std::stoll(unit[4]), std::stoll(unit[5]), std::stoll(unit[6]));
        auto answer = ask(UploadQuery(user, "pw", unit[3], result));
        if (answer.size() >= 3 && answer[2] == "0") ++mine.uploadsAccepted;
      }
      std::lock_guard lock(mutex);
      total.requests += mine.requests;
      total.failures += mine.failures;
      total.uploadsAccepted += mine.uploadsAccepted;
      total.latencyMs.insert(total.latencyMs.end(), mine.latencyMs.begin(), mine.latencyMs.end());
      total.handouts.insert(total.handouts.end(), mine.handouts.begin(), mine.handouts.end());
    });
  }
  for (auto& t : threads) t.join();
  total.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return total;
}

}  // namespace velmorant::test
