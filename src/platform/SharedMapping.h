#pragma once

#include <cstddef>

#include "platform/UniqueFd.h"

namespace velmorant {

// An anonymous shared memory block (memfd) and one read/write view of it. The client
// creates and maps it in two steps, because the two failures are reported apart; a
// child process reaches the same block through the descriptor.
class SharedMapping {
 public:
  SharedMapping() = default;
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  SharedMapping(SharedMapping&& other) noexcept;
  SharedMapping& operator=(SharedMapping&& other) noexcept;

  // A new zero-filled block of `size` bytes, its descriptor close-on-exec.
  bool Create(std::size_t size);
  // Takes over an existing descriptor (the slave's side); the size is not checked.
  void Adopt(int fd, std::size_t size);
  // Maps the whole block shared, read and write.
  bool Map();

  void* Data() const { return data_; }
  int Fd() const { return fd_.Get(); }
  std::size_t Size() const { return size_; }

  void Unmap();
  void Close() { fd_.Reset(); }

 private:
  UniqueFd fd_;
  std::size_t size_ = 0;
  void* data_ = nullptr;
};

}  // namespace velmorant
