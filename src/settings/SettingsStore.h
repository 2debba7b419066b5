#pragma once

#include <string>

namespace velmorant {

// config.ini in exepath <-> ClientState; SaveSettings also writes or removes the
// autostart entry. SaveSettings does nothing unless LoadSettings has run.
void LoadSettings();
void SaveSettings();

std::string EncodePassword(const std::u16string& password);
std::u16string DecodePassword(const std::string& stored);

}  // namespace velmorant
