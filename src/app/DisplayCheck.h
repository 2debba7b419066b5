#pragma once

#include <string>

namespace velmorant {

// Why the window could not be shown on the platform that Qt would choose from the
// command line ("-platform") and the environment (QT_QPA_PLATFORM, DISPLAY,
// WAYLAND_DISPLAY); empty when a display or a platform without one is at hand. Asked
// before Qt starts, which would otherwise abort with advice that does not apply.
std::string MissingDisplayReason(int argc, const char* const* argv);

// Whether the running application has no desktop: Qt's offscreen or minimal platform,
// where no window the client opens can be seen.
bool RunsWithoutDesktop();

}  // namespace velmorant
