#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace velmorant {

// config.ini in exepath <-> ClientState; SaveSettings also writes or removes the
// autostart entry. SaveSettings does nothing unless LoadSettings has run.
// SaveSettings writes every value now; SaveSettingsIfChanged only when the file would
// differ from the one this process wrote last; SaveSettingsSoon leaves the write to the
// SettingsWriter when one runs (off the caller's thread) and writes now otherwise;
// SaveSettingsWithin lets that writer wait up to `delay`, for figures that change often.
void LoadSettings();
void SaveSettings();
bool SaveSettingsIfChanged();
void SaveSettingsSoon();
void SaveSettingsWithin(std::chrono::milliseconds delay);

// A section of another room written at the end of every save (the text of whole
// lines, header included); an empty function removes it. Any thread may set it.
void SetExtraSettingsSection(std::function<std::string()> section);

std::string EncodePassword(const std::u16string& password);
std::u16string DecodePassword(const std::string& stored);

}  // namespace velmorant
