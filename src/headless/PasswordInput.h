#pragma once

#include <optional>
#include <string>

namespace velmorant {

// Where a terminal command gets a password: never from the command line, where every
// user of the machine could read it in the process list.
struct PasswordRead {
  std::optional<std::string> password;  // UTF-8, without the line's end
  std::string error;                    // why there is none
};

// The first line of the file (its newline, and a carriage return before it, dropped).
PasswordRead ReadPasswordFile(const std::string& path);

// Asks on the controlling terminal with `prompt` and reads one line with the echo
// turned off; the terminal's settings are put back before this returns.
PasswordRead ReadPasswordFromTerminal(const std::string& prompt);

}  // namespace velmorant
