#pragma once

#include <string>
#include <string_view>

namespace velmorant::server {

// Passwords are never stored: only "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"
// (OpenSSL's PBKDF2 with HMAC-SHA-256). Hashes of the older form
// "sha256$<rounds>$<salt hex>$<hash hex>" (iterated, salted SHA-256) are still
// accepted; NeedsRehash tells the caller to replace them after a good login.
std::string HashPassword(std::string_view password);
bool VerifyPassword(std::string_view password, std::string_view stored);
bool NeedsRehash(std::string_view stored);
// A hash of the current form and cost for a password nobody knows, to check
// against when a name is unknown, so that the answer takes as long as a wrong password.
const std::string& DecoyHash();

// The older form, for tests of the upgrade and stores written by older servers.
std::string LegacyHashPassword(std::string_view password, int rounds = 4096);

}  // namespace velmorant::server
