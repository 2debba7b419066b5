#pragma once

#include <string>
#include <string_view>

namespace velmorant::server {

// Passwords are never stored: only "sha256$<rounds>$<salt hex>$<hash hex>" of an
// iterated, salted SHA-256.
std::string HashPassword(std::string_view password);
bool VerifyPassword(std::string_view password, std::string_view stored);

}  // namespace velmorant::server
