#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmorant {

// The time a work unit still needs, estimated from its rate so far: the processor time
// spent on it (carried across checkpoints, in 100 ns units) over the part of the range
// it has done. Seconds, rounded up; none while nothing is done yet to measure a rate.
std::optional<std::int64_t> SecondsLeft(std::int64_t from, std::int64_t current, std::int64_t to,
                                        std::int64_t cpuTime);

// "m:ss" below an hour, "h:mm:ss" below a day, "Nd h:mm:ss" from a day on.
std::u16string FormatTimeLeft(std::int64_t seconds);

}  // namespace velmorant
