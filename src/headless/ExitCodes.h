#pragma once

namespace velmorant {

// Exit codes of the terminal commands and of a start that cannot show its window,
// one per outcome that a script may want to tell apart (listed in --help).
enum ExitCode : int {
  kExitDone = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitEntryRefused = 3,  // a name or password rule of the dialog
  kExitNameRefused = 4,   // the server refused the name (taken or not acceptable)
  kExitServerUnreachable = 5,
  kExitServerRefused = 6,  // any other refusal, such as a client version too old
  kExitClientRunning = 7,  // a client runs in this directory
  kExitNoClient = 8,       // no client of this directory runs in this session
  kExitNotSupported = 9,   // the running client does not offer the command
  kExitNoDisplay = 10,
};

}  // namespace velmorant
