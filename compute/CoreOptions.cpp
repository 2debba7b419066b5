/*
 * Cuts every argument at blanks into one token list, takes the descriptor off its back, then scans
 * the rest from the left for options. The tokens are views into args, so no text is copied.
 */
#include "CoreOptions.h"

#include <charconv>
#include <string_view>

namespace velmorant::core {
namespace {

// Succeeds only when the whole text is one number within [min, max]: "12x", "+5" and an empty
// token fail, and out then keeps its old value.
template <class T>
bool ParseNumber(std::string_view text, T min, T max, T& out) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return false;
  out = value;
  return true;
}

}  // namespace

std::optional<CoreOptions> ParseCoreOptions(const std::vector<std::string>& args) {
  // The tokens after the program name, split at blanks as one command line.
  std::vector<std::string_view> tokens;
  for (const std::string& arg : args) {
    std::string_view rest(arg);
    while (!rest.empty()) {
      const auto start = rest.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const auto end = rest.find_first_of(" \t");
      tokens.push_back(rest.substr(0, end));
      // Without a further blank, end is npos: substr has taken the whole rest, and dropping it
      // ends the loop.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
  }
  if (tokens.empty()) return std::nullopt;
  CoreOptions options;
  // Removed before the scan, so it cannot double as an option's value: "--save-ms 5" gives
  // descriptor 5, then fails for want of a value.
  if (!ParseNumber<int>(tokens.back(), 0, 1 << 30, options.channelFd)) return std::nullopt;
  tokens.pop_back();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "--keep-priority") options.keepPriority = true;
    std::chrono::milliseconds* target = nullptr;
    if (tokens[i] == "--refresh-ms") target = &options.refreshInterval;
    if (tokens[i] == "--save-ms") target = &options.saveInterval;
    if (target == nullptr) continue;  // e.g. the program's path repeated in the line
    long long ms = 0;
    if (i + 1 >= tokens.size() || !ParseNumber<long long>(tokens[i + 1], 1, 86'400'000, ms))
      return std::nullopt;
    *target = std::chrono::milliseconds(ms);
    // Steps over the value just read; a repeated option overwrites the earlier one.
    ++i;
  }
  return options;
}

}  // namespace velmorant::core
