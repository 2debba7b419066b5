/*
 * Takes the kernel's names from uname and splits the release text into up to three numbers,
 * keeping both texts unchanged in the record.
 */
#include "device/OsVersion.h"

#include <sys/utsname.h>

#include <charconv>

namespace velmorant {

OsVersionRecord ParseOsVersion(std::string_view sysname, std::string_view release) {
  OsVersionRecord record;
  record.platform = std::string(sysname);
  record.servicePack = std::string(release);
  std::uint32_t* parts[3] = {&record.major, &record.minor, &record.build};
  const char* pos = release.data();
  const char* end = release.data() + release.size();
  for (int i = 0; i < 3; ++i) {
    std::uint32_t value = 0;
    // A number too large for 32 bits also stops the loop and stays 0. For "6.1.0-18-amd64" the
    // parts are 6, 1 and 0; "6.1-rc2" ends at the dash after 1.
    auto [next, ec] = std::from_chars(pos, end, value);
    if (ec != std::errc()) break;  // "6.1" has no patch number: it stays 0
    *parts[i] = value;
    if (next == end || *next != '.') break;
    pos = next + 1;
  }
  return record;
}

OsVersionRecord ReadOsVersion() {
  utsname names{};
  if (::uname(&names) != 0) return {};
  return ParseOsVersion(names.sysname, names.release);
}

}  // namespace velmorant
