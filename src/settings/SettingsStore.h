#pragma once

#include <functional>
#include <string>

namespace velmorant {

// config.ini in exepath <-> ClientState; SaveSettings also writes or removes the
// autostart entry. SaveSettings does nothing unless LoadSettings has run.
void LoadSettings();
void SaveSettings();

// A section of another room written at the end of every save (the text of whole
// lines, header included); an empty function removes it. Any thread may set it.
void SetExtraSettingsSection(std::function<std::string()> section);

std::string EncodePassword(const std::u16string& password);
std::u16string DecodePassword(const std::string& stored);

}  // namespace velmorant
