#pragma once

#include <chrono>

namespace velmorant {

// Long enough for a rate exact to far below 1 MHz, short enough to be over
// before the window that shows it is built.
constexpr std::chrono::milliseconds kClockWindow{10};

// Fills ClientState::DeviceInfo, all but freq. Runs before anything else.
void GatherDeviceInfo();
// The time-stamp counter's rate in MHz, rounded, against the kernel's raw
// monotonic clock over `window`. Pairs of readings taken close together fix
// both ends, so a short window gives the MHz exactly.
std::int64_t MeasureClockRate(std::chrono::milliseconds window);
// Starts measuring freq (MHz) in the background and returns at once; readers of
// freq wait for the result.
void MeasureClock(std::chrono::milliseconds window = kClockWindow);

}  // namespace velmorant
