#pragma once

#include <string>

namespace velmorant {

// The desktop's start-at-logon entry: $XDG_CONFIG_HOME/autostart/velmorant.desktop
// (default ~/.config/autostart). Empty when neither variable gives a directory.
std::string AutostartEntryPath();

// The entry's text for an executable; Exec holds the quoted path and " /hide".
std::string AutostartEntryText(const std::string& executablePath);

// Writes the entry for the running executable (Autorun on) or removes it (off).
// Failures are silent: the entry is a convenience, never a reason to fail a save.
void UpdateAutostartEntry(bool autorun);

}  // namespace velmorant
