#pragma once

#include <string>

#include "headless/CommandOptions.h"

namespace velmorant {

// Where a terminal command finds the client it acts on.
struct TerminalContext {
  std::string directory;   // the client's directory (exepath)
  std::string socketPath;  // the session's local socket; empty when there is none
  std::string version;     // the client's version, for --version
};

// Carries out a terminal command (options.command is not None and options.error is
// empty): prints its outcome (results on standard output, failures on standard
// error) and returns the exit code of ExitCodes.h. No display is needed.
int RunTerminalCommand(const CommandOptions& options, const TerminalContext& context);

}  // namespace velmorant
