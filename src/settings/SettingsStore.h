#pragma once

#include <string>

namespace velmorant {

// config.ini in exepath <-> ClientState; SaveSettings also writes or removes the
// autostart entry. SaveSettings does nothing unless LoadSettings has run.
// SaveSettings writes every value now; SaveSettingsIfChanged only when the file would
// differ from the one this process wrote last; SaveSettingsSoon leaves the write to the
// SettingsWriter when one runs (off the caller's thread) and writes now otherwise.
void LoadSettings();
void SaveSettings();
bool SaveSettingsIfChanged();
void SaveSettingsSoon();

std::string EncodePassword(const std::u16string& password);
std::u16string DecodePassword(const std::string& stored);

}  // namespace velmorant
