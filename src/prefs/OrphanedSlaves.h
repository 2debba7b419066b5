#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmorant {

// A client that dies while the CPU limit has a slave stopped leaves that slave
// stopped for good: it can no longer see that its client is gone. At start the
// client continues every stopped "Velmorant Core" of its user that has been handed
// to init or to the user's systemd; continued, each sees its client's end and exits.
// Returns the processes continued.
std::vector<pid_t> ContinueOrphanedSlaves(const std::string& procRoot = "/proc");

}  // namespace velmorant
