#pragma once

#include <functional>
#include <string>

namespace velmorant {

// The longest tooltip the tray icon shows, in UTF-16 code units.
constexpr std::size_t kTrayTooltipMax = 127;

// The Percent text shown on slot i's page.
using PercentText = std::function<std::u16string(int slot)>;

// The tooltip at start: the text of "progessb", then " P<i> <percent>" for a slot that
// is Processing and " P<i> <text of stop>" for any other slot whose Init is on.
std::u16string StartTooltip(const PercentText& percent);
// The tooltip later: as at start, but slots are left out by being Uninitialized
// rather than by Init.
std::u16string LiveTooltip(const PercentText& percent);
// Cuts a text to kTrayTooltipMax units, never inside a surrogate pair.
std::u16string CutTooltip(std::u16string text);

}  // namespace velmorant
