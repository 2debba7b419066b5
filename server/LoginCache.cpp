/*
 * Keeps, per name, a keyed digest of the last remembered name and password together with an expiry
 * time. Contains and Remember compute the digest before taking the mutex, so hashing does not hold
 * up other threads.
 */
#include "LoginCache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace velmorant::server {

LoginCache::LoginCache(std::chrono::seconds lifetime, std::size_t capacity)
    : lifetime_(lifetime), capacity_(capacity) {
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1)
    throw std::runtime_error("no random bytes for the login cache");
}

LoginCache::Digest LoginCache::Seal(const std::string& name, const std::string& password) const {
  std::string message = name;
  // The NUL keeps the pairs "ab", "c" and "a", "bc" from giving the same message.
  message.push_back('\0');
  message += password;
  Digest out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length);
  // Wipes this copy of the password before the string's memory is released.
  OPENSSL_cleanse(message.data(), message.size());
  return out;
}

bool LoginCache::Contains(const std::string& name, const std::string& password) {
  const Digest digest = Seal(name, password);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  // Expired entries are removed when their name is looked up; no timer does it.
  if (it->second.until < now) {
    entries_.erase(it);
    return false;
  }
  // A wrong password leaves the entry in place.
  return CRYPTO_memcmp(it->second.digest.data(), digest.data(), digest.size()) == 0;
}

void LoginCache::Remember(const std::string& name, const std::string& password) {
  const Digest digest = Seal(name, password);
  const auto until = std::chrono::steady_clock::now() + lifetime_;
  std::lock_guard lock(mutex_);
  // Past its size the cache starts afresh: it only saves work, it never decides.
  if (entries_.size() >= capacity_) entries_.clear();
  // Replaces an earlier digest for the name and restarts its lifetime.
  entries_[name] = Entry{digest, until};
}

}  // namespace velmorant::server
