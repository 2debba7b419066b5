#include "PasswordHash.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

#include "Sha256.h"

namespace velmorant::server {

namespace {

constexpr int kRounds = 4096;

std::string Hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

std::string Derive(std::string_view salt, std::string_view password, int rounds) {
  std::string block = std::string(salt) + std::string(password);
  auto digest = Sha256(block);
  for (int i = 1; i < rounds; ++i) {
    std::string next(reinterpret_cast<const char*>(digest.data()), digest.size());
    next += salt;
    next += password;
    digest = Sha256(next);
  }
  return Hex(digest.data(), digest.size());
}

std::string RandomSalt() {
  unsigned char bytes[16];
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ::read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
  if (fd >= 0) ::close(fd);
  if (!ok) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  return Hex(bytes, sizeof bytes);
}

// Comparison whose time does not depend on where the texts first differ.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  std::string salt = RandomSalt();
  return "sha256$" + std::to_string(kRounds) + "$" + salt + "$" + Derive(salt, password, kRounds);
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  // sha256$rounds$salt$hash
  auto p1 = stored.find('$');
  if (p1 == std::string_view::npos || stored.substr(0, p1) != "sha256") return false;
  auto p2 = stored.find('$', p1 + 1);
  if (p2 == std::string_view::npos) return false;
  auto p3 = stored.find('$', p2 + 1);
  if (p3 == std::string_view::npos) return false;
  int rounds = 0;
  for (char c : stored.substr(p1 + 1, p2 - p1 - 1)) {
    if (c < '0' || c > '9' || rounds > 1000000) return false;
    rounds = rounds * 10 + (c - '0');
  }
  if (rounds < 1) return false;
  std::string_view salt = stored.substr(p2 + 1, p3 - p2 - 1);
  return SameText(Derive(salt, password, rounds), stored.substr(p3 + 1));
}

}  // namespace velmorant::server
