/*
 * Holds a memfd block, its size and at most one view of it. Whatever replaces the block unmaps the
 * old view first, because munmap needs the size that belonged to it. After Create or Adopt there
 * is no view until Map succeeds.
 */
#include "platform/SharedMapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace velmorant {

SharedMapping::~SharedMapping() {
  Unmap();
}

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : fd_(std::move(other.fd_)),
      size_(std::exchange(other.size_, 0)),
      data_(std::exchange(other.data_, nullptr)) {}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  if (this != &other) {
    Unmap();
    fd_ = std::move(other.fd_);
    size_ = std::exchange(other.size_, 0);
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

bool SharedMapping::Create(std::size_t size) {
  // The new block stays in a local until it has its size, so a failure leaves the old block and
  // view untouched.
  UniqueFd fd(::memfd_create("velmorant-channel", MFD_CLOEXEC));
  if (!fd) return false;
  if (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) return false;
  Unmap();
  fd_ = std::move(fd);
  size_ = size;
  return true;
}

void SharedMapping::Adopt(int fd, std::size_t size) {
  Unmap();
  fd_.Reset(fd);
  size_ = size;
}

bool SharedMapping::Map() {
  if (!fd_ || size_ == 0) return false;
  Unmap();
  void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.Get(), 0);
  if (p == MAP_FAILED) return false;
  data_ = p;
  return true;
}

void SharedMapping::Unmap() {
  // Descriptor and size are kept, so Map can be called again.
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
}

}  // namespace velmorant
