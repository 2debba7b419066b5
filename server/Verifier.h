#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "ProjectStore.h"

namespace velmorant::server {

// The result of [from, to) with `param`, computed by the same library as the
// compute slave "Velmorant Core", so it agrees with every honest client exactly.
// nullopt when `stop` turned nonzero first.
std::optional<UploadResult> ComputeUnit(std::int64_t param, std::int64_t from, std::int64_t to,
                                        const std::atomic<std::uint32_t>& stop);

// Recomputes the units the store picked for verification, one at a time, on a
// thread of its own so that requests never wait for it.
class Verifier {
 public:
  explicit Verifier(ProjectStore& store) : store_(store) {}
  ~Verifier() { Stop(); }
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  // Works through every queued unit on the calling thread; returns how many it checked.
  int RunPending();
  // Starts the thread, which looks for queued units every `interval`.
  void Start(std::chrono::milliseconds interval = std::chrono::milliseconds(500));
  void Stop();

 private:
  ProjectStore& store_;
  std::atomic<std::uint32_t> stop_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace velmorant::server
