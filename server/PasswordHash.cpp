/*
 * Creates and checks salted password hashes stored as one line of text that carries its own
 * scheme, cost and salt. New hashes use PBKDF2, while the older repeated SHA-256 form can still be
 * made and verified. VerifyPassword parses the stored text and repeats the derivation with the
 * values found there, and NeedsRehash tells whether the text falls short of the current scheme and
 * cost.
 */
#include "PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace velmorant::server {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
// About as costly as the older hash was, so that logins do not get slower.
constexpr int kIterations = 60000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string Hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    // The high four bits come first, so byte 0xAF becomes "af".
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// Reverses Hex and also takes capitals: "4f" gives 4 * 16 + 15 = 79. An odd length fails before
// `out` is touched, but a bad digit leaves the bytes decoded so far in it.
bool FromHex(std::string_view hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2 != 0) return false;
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

std::string RandomSaltHex() {
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("no random bytes for a salt");
  return Hex(salt, sizeof salt);
}

std::string Pbkdf2(std::string_view password, const std::vector<unsigned char>& salt,
                   int iterations) {
  unsigned char out[kHashBytes];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out,
                        out) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return Hex(out, sizeof out);
}

// The first round hashes salt and password; each later one hashes the previous raw digest followed
// by both again. The salt goes in as its hex text, not decoded as for PBKDF2, and changing that
// would break stored hashes.
std::string LegacyDerive(std::string_view salt, std::string_view password, int rounds) {
  std::string block = std::string(salt) + std::string(password);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(block.data()), block.size(), digest);
  for (int i = 1; i < rounds; ++i) {
    std::string next(reinterpret_cast<const char*>(digest), sizeof digest);
    next += salt;
    next += password;
    SHA256(reinterpret_cast<const unsigned char*>(next.data()), next.size(), digest);
  }
  return Hex(digest, sizeof digest);
}

// The sizes must match first, since CRYPTO_memcmp reads a.size() bytes from both. Its running time
// does not depend on where they differ.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The views point into the stored text, which must outlive this object.
struct Parsed {
  std::string_view scheme;
  int cost = 0;
  std::string_view salt, hash;
};

// "<scheme>$<cost>$<salt>$<hash>"
bool Parse(std::string_view stored, Parsed& p) {
  auto p1 = stored.find('$');
  if (p1 == std::string_view::npos) return false;
  auto p2 = stored.find('$', p1 + 1);
  if (p2 == std::string_view::npos) return false;
  auto p3 = stored.find('$', p2 + 1);
  if (p3 == std::string_view::npos) return false;
  p.scheme = stored.substr(0, p1);
  for (char c : stored.substr(p1 + 1, p2 - p1 - 1)) {
    // Testing the cost before multiplying keeps it within int: the largest result is 10000000 * 10
    // + 9 = 100000009.
    if (c < '0' || c > '9' || p.cost > 10000000) return false;
    p.cost = p.cost * 10 + (c - '0');
  }
  p.salt = stored.substr(p2 + 1, p3 - p2 - 1);
  p.hash = stored.substr(p3 + 1);
  // An empty cost field leaves 0 and is refused here, as is a written 0.
  return p.cost >= 1;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  std::string salt = RandomSaltHex();
  std::vector<unsigned char> bytes;
  // Decoding cannot fail, as the salt was just written by Hex. The derivation takes the 16 raw
  // bytes, the stored text their 32 digits.
  FromHex(salt, bytes);
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + salt + "$" +
         Pbkdf2(password, bytes, kIterations);
}

// `rounds` must be at least 1, because Parse refuses a cost of 0 or one with a minus sign.
std::string LegacyHashPassword(std::string_view password, int rounds) {
  std::string salt = RandomSaltHex();
  return "sha256$" + std::to_string(rounds) + "$" + salt + "$" +
         LegacyDerive(salt, password, rounds);
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  Parsed p;
  if (!Parse(stored, p)) return false;
  if (p.scheme == kScheme) {
    std::vector<unsigned char> salt;
    if (!FromHex(p.salt, salt)) return false;
    // Uses the cost from the stored text rather than kIterations, so existing hashes still verify
    // after the constant is changed.
    return SameText(Pbkdf2(password, salt, p.cost), p.hash);
  }
  if (p.scheme == "sha256") return SameText(LegacyDerive(p.salt, password, p.cost), p.hash);
  return false;
}

bool NeedsRehash(std::string_view stored) {
  Parsed p;
  // Text that does not parse also counts as needing a new hash. For the current scheme, a cost of
  // 50000 gives true and 60000 gives false.
  return !Parse(stored, p) || p.scheme != kScheme || p.cost < kIterations;
}

// Built once, on the first call, which pays for a full hash; initialising a static local is
// thread-safe. It has the current scheme and cost, so verifying against it takes the same work as
// against a newly made hash.
const std::string& DecoyHash() {
  static const std::string decoy = [] {
    unsigned char secret[32];
    RAND_bytes(secret, sizeof secret);
    return HashPassword(Hex(secret, sizeof secret));
  }();
  return decoy;
}

}  // namespace velmorant::server
