/*
 * Turns the start arguments into two flags. The argc/argv overload copies the arguments into a
 * vector, the vector overload joins them, and the text overload splits the result at blanks, so
 * one parser decides for each form of input.
 */
#include "platform/CommandLine.h"

namespace velmorant {

CommandLineFlags ParseArgumentText(std::string_view arguments) {
  CommandLineFlags flags;
  while (!arguments.empty()) {
    const auto blank = arguments.find(' ');
    const std::string_view piece = arguments.substr(0, blank);
    // "--hide" is the spelling Linux users expect; both set the same flag.
    if (piece == "/hide" || piece == "--hide") flags.Hide = true;
    if (piece == "/nomutex") flags.NoMutex = true;
    // The last piece has no blank after it; without this exit npos + 1 would wrap to 0 and the
    // loop would never end.
    if (blank == std::string_view::npos) break;
    arguments.remove_prefix(blank + 1);
  }
  return flags;
}

CommandLineFlags ParseArguments(const std::vector<std::string>& arguments) {
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
  }
  return ParseArgumentText(joined);
}

CommandLineFlags ParseArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
  return ParseArguments(arguments);
}

}  // namespace velmorant
