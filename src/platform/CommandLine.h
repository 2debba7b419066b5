#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmorant {

// The switches the client understands; everything else on the command line is ignored.
struct CommandLineFlags {
  bool Hide = false;     // "/hide" or "--hide"
  bool NoMutex = false;  // "/nomutex"

  bool operator==(const CommandLineFlags&) const = default;
};

// The argument text (the command line after the program's own path) split at blanks;
// only pieces that equal a switch exactly, case included, count. Tabs and other white
// space are part of a piece, so "/hide\t" is no switch.
CommandLineFlags ParseArgumentText(std::string_view arguments);

// The process's arguments (argv[1] onwards) joined with one blank, then read as above,
// so an argument that itself holds blanks yields its blank-separated pieces.
CommandLineFlags ParseArguments(int argc, const char* const* argv);
CommandLineFlags ParseArguments(const std::vector<std::string>& arguments);

}  // namespace velmorant
