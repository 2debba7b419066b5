#pragma once

namespace velmorant {

// Fills ClientState::DeviceInfo, all but freq. Runs before anything else.
void GatherDeviceInfo();
// Fills freq (MHz) from the time-stamp counter over one second.
void MeasureClock();

}  // namespace velmorant
