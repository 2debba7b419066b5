#pragma once

// The slave's command line: options, then the channel's descriptor as the last
// blank-separated token.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmorant::core {

struct CoreOptions {
  std::chrono::milliseconds refreshInterval{1000};  // "--refresh-ms N"
  std::chrono::milliseconds saveInterval{10000};    // "--save-ms N"
  // "--keep-priority": the computing thread is not put at SCHED_IDLE. For tests on
  // busy machines, where an idle-class thread would barely run.
  bool keepPriority = false;
  int channelFd = -1;
};

// Nothing when the descriptor is missing or an option's value is malformed.
// Other tokens are ignored.
std::optional<CoreOptions> ParseCoreOptions(const std::vector<std::string>& args);

}  // namespace velmorant::core
