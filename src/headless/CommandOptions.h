#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmorant {

// What a start of the client is asked to do besides running its window.
enum class TerminalCommand { None, Help, Version, Register, Status, Quit, Pause, Resume };

// The "--" options of the command line. "/hide", "/nomutex" and "--hide" belong to
// the window's start (CommandLineFlags); other words without "--" are ignored, as the
// client always has.
struct CommandOptions {
  TerminalCommand command = TerminalCommand::None;
  bool existing = false;  // --existing: take over an account instead of registering
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> country;
  std::optional<std::string> server;
  std::optional<std::string> passwordFile;
  // Why the command line cannot be carried out; empty when it can.
  std::string error;
};

// argv[1] onwards. Values follow their option as the next argument or after "=".
CommandOptions ParseCommandOptions(const std::vector<std::string>& arguments);
CommandOptions ParseCommandOptions(int argc, const char* const* argv);

// The text of --help.
std::string UsageText();

}  // namespace velmorant
