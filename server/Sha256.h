#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velmorant::server {

// SHA-256 (FIPS 180-4), enough for salted password hashes without another library.
std::array<std::uint8_t, 32> Sha256(std::string_view data);

}  // namespace velmorant::server
