/*
 * Maps the block shared with the client, adopts the event descriptors stored in it, and copies
 * commands, results and messages across. Map has to succeed before the block is read or written,
 * since those methods use the pointer unchecked. Data and signal are separate steps: the caller
 * writes first and then signals the matching event.
 */
#include "ChannelLink.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace velmorant::core {

bool SignalEvent(int fd) {
  const std::uint64_t one = 1;
  for (;;) {
    if (::write(fd, &one, sizeof one) == sizeof one) return true;
    if (errno == EINTR) continue;
    return errno == EAGAIN;  // counter at its limit: the event is set anyway
  }
}

// Unless the eventfd is in semaphore mode, one read returns the whole count and zeroes it, so
// three signals sent beforehand are taken as one.
Take TakeEvent(int fd) {
  std::uint64_t value = 0;
  for (;;) {
    if (::read(fd, &value, sizeof value) == sizeof value) return Take::Taken;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? Take::Lost : Take::Broken;
  }
}

ChannelLink::~ChannelLink() {
  if (block_ != nullptr) ::munmap(block_, sizeof(SlaveChannel));
}

bool ChannelLink::Map(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(SlaveChannel)))
    return false;
  void* p = ::mmap(nullptr, sizeof(SlaveChannel), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  // The descriptor is adopted only once the mapping exists; after a false return it still belongs
  // to the caller.
  mapping_ = FileDescriptor(fd);
  block_ = static_cast<SlaveChannel*>(p);
  // The client fills the handles before the slave starts and never changes them.
  command_ = FileDescriptor(block_->EV_command);
  commandDone_ = FileDescriptor(block_->EV_commanddone);
  message_ = FileDescriptor(block_->EV_message);
  messageDone_ = FileDescriptor(block_->EV_messagedone);
  ready_ = FileDescriptor(block_->EV_ready);
  client_ = FileDescriptor(block_->clientProcess);
  return true;
}

std::uint32_t ChannelLink::Version() const {
  return block_->version;
}

// Call after taking the command event: the fence keeps the copy from being read ahead of it.
SlaveCommand ChannelLink::ReadCommand() const {
  std::atomic_thread_fence(std::memory_order_acquire);
  SlaveCommand command;
  std::memcpy(&command, &block_->command, sizeof command);
  return command;
}

// Touches the result field alone, leaving the rest of the client's command intact.
void ChannelLink::WriteResult(std::int32_t result) {
  std::memcpy(&block_->command.result, &result, sizeof result);
  std::atomic_thread_fence(std::memory_order_release);
}

void ChannelLink::WriteMessage(const SlaveMessage& message) {
  std::memcpy(&block_->message, &message, sizeof message);
  std::atomic_thread_fence(std::memory_order_release);
}

}  // namespace velmorant::core
