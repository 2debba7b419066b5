// Drives the real server executable on loopback with 1, 8 and 64 concurrent clients
// doing the real cycle (register once, then download, compute, upload) and prints
// requests per second and latency percentiles for each.
//
//   server_load_bench [--seconds S] [--clients 1,8,64] [--server PATH] [--db URI]
//                     [--quorum N]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "LoadClients.h"
#include "ServerProcess.h"

namespace fs = std::filesystem;
using namespace velmorant::test;

int main(int argc, char** argv) {
  double seconds = 3;
  std::vector<int> counts{1, 8, 64};
  std::string binary = kServer, db, quorum = "1";
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg.rfind("--benchmark_", 0) == 0) {  // scripts/bench.sh passes these to every program
      --i;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << "missing value for " << arg << "\n";
      return 2;
    }
    const std::string value = argv[i + 1];
    if (arg == "--seconds") {
      seconds = std::stod(value);
    } else if (arg == "--clients") {
      counts.clear();
      std::stringstream in(value);
      for (std::string n; std::getline(in, n, ',');) counts.push_back(std::stoi(n));
    } else if (arg == "--server") {
      binary = value;
    } else if (arg == "--db") {
      db = value;
    } else if (arg == "--quorum") {
      quorum = value;
    } else {
      std::cerr << "unknown option " << arg << "\n";
      return 2;
    }
  }
  const fs::path dir = fs::temp_directory_path() / ("vm-load-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf("%-8s %10s %10s %10s %10s %9s\n", "clients", "requests", "req/s", "p50 ms", "p99 ms",
              "failures");
  int round = 0;
  for (int clients : counts) {
    // A fresh store for each round, so that every round starts alike.
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--width", "2000"};
    args.push_back("--db");
    args.push_back(db.empty() ? (dir / ("round" + std::to_string(++round) + ".db")).string() : db);
    if (binary == kServer) {
      args.push_back("--quorum");
      args.push_back(quorum);
    }
    ServerProcess server(args, binary);
    if (server.port() <= 0) {
      std::cerr << "the server did not start\n";
      return 1;
    }
    LoadPlan plan;
    plan.clients = clients;
    plan.duration = std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    plan.ports = {server.port()};
    plan.userPrefix = "r" + std::to_string(round) + "u";
    LoadFigures f = RunLoad(plan);
    std::printf("%-8d %10lld %10.0f %10.2f %10.2f %9lld\n", clients,
                static_cast<long long>(f.requests), f.RequestsPerSecond(), f.PercentileMs(50),
                f.PercentileMs(99), static_cast<long long>(f.failures));
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}
