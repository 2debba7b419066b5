#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "InterfaceHandler.h"
#include "ProjectStore.h"

namespace velmorant::server {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string database = "velmorant-server.db";
  Computation computation;
  ValidationPolicy policy;
  Behaviour behaviour;
  int workers = 64;
  int requestTimeoutMs = 5000;       // the request line and headers must arrive within this
  std::int64_t dropConnections = 0;  // break off this many answers (-1: all)
  bool help = false;
};

// Parses argv; on a bad option returns nullopt and sets `error`.
std::optional<ServerOptions> ParseServerOptions(int argc, char** argv, std::string& error);
const char* ServerUsage();

}  // namespace velmorant::server
