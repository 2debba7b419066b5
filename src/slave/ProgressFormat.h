#pragma once

#include <cstdint>
#include <string>

namespace velmorant {

// The processor page's number formats, kept apart from the page so that they can be
// checked by value.

// CPU time in 100 ns units as "m:ss" below an hour, "h:mm:ss" from an hour on. A
// seconds part that would print as 60 carries into the minutes ("1:00", not "0:60").
std::u16string FormatCpuTime(std::int64_t cpuTime);

// Fraction of the work unit done: 1 when Current lies below From (and for an empty
// range), otherwise (Current - From) / (To - From).
double FractionDone(std::int64_t from, std::int64_t current, std::int64_t to);
// "%0.2lf%%" of the fraction times 100.
std::u16string FormatPercent(double fraction);
// Progress-bar position 0..10000: the fraction times 10000, truncated and held in range.
int ProgressPosition(double fraction);

// " CPU<n>" for every set bit n from 0 to 7, trimmed: 0b101 gives "CPU0 CPU2".
std::u16string FormatAffinityText(std::uint32_t mask);

}  // namespace velmorant
