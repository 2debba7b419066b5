#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmorant::server {

// Remembers for a while that a name and password were verified, so that a busy
// client is not charged a full password hash on every request. It holds only an
// HMAC of the pair under a key made at start-up, never the password, so that a
// memory dump does not hand out the password.
class LoginCache {
 public:
  explicit LoginCache(std::chrono::seconds lifetime = std::chrono::minutes(10),
                      std::size_t capacity = 100000);

  bool Contains(const std::string& name, const std::string& password);
  void Remember(const std::string& name, const std::string& password);

 private:
  using Digest = std::array<std::uint8_t, 32>;
  Digest Seal(const std::string& name, const std::string& password) const;

  struct Entry {
    Digest digest;
    std::chrono::steady_clock::time_point until;
  };
  std::array<std::uint8_t, 32> key_{};
  std::chrono::seconds lifetime_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace velmorant::server
