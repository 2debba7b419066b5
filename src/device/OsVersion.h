#pragma once

#include <string_view>

#include "device/DeviceInfo.h"

namespace velmorant {

// The kernel's major, minor and patch numbers from a release text such as
// "6.1.0-18-amd64"; missing or unreadable numbers are 0.
OsVersionRecord ParseOsVersion(std::string_view sysname, std::string_view release);

// The running kernel's version (all zero when uname fails).
OsVersionRecord ReadOsVersion();

}  // namespace velmorant
