#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmorant {

// One place the desktop session tells how long it has had no keyboard or mouse
// input. Each desktop service is a source of its own, in a file of its own.
class IdleSource {
 public:
  virtual ~IdleSource() = default;
  // The time since the last input; nothing when the source cannot answer (no
  // service, no display, an error). Blocks for at most a short time-out.
  virtual std::optional<std::chrono::milliseconds> IdleTime() = 0;
  // Named in the log when the client picks this source.
  virtual std::string Name() const = 0;
};

}  // namespace velmorant
