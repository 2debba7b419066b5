#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmorant {

// Starts `executable` with `arguments` (argv[0] is the executable's path) in
// `workingDirectory`, in a session of its own so that it outlives this process and
// its terminal, with default signal handling and nothing blocked, and with this
// process's environment. Returns the child's id, or -1 when it could not be started.
pid_t SpawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::string& workingDirectory);

}  // namespace velmorant
