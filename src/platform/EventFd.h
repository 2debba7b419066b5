#pragma once

#include "platform/UniqueFd.h"

namespace velmorant {

// How a wait on an event ended.
enum class EventWait {
  Signalled,  // the event was set (and, for an automatic event, consumed)
  PeerEnded,  // the watched descriptor (a process's pidfd) turned readable first
  Timeout,
  Failed,  // poll failed for another reason than a signal
};

// Wait modes of the original kernel events, mapped onto eventfd.
enum class EventReset {
  Automatic,  // a successful wait reads the counter, so one waiter takes each set
  Manual,     // a wait only observes; the event stays set
};

// Operations on an eventfd given by number: the compute slave finds the numbers in
// its shared block, the client keeps them in EventFd objects.
// Set writes 1; false when the write failed.
bool SetEventFd(int fd);
// Polls the event together with `peerFd` (ignored when negative); timeoutMs < 0 waits
// without a limit. For an automatic event a lost non-blocking read (another waiter
// consumed the signal) waits again. A set event wins over a peer that ended at the
// same moment, so an answer given just before a process's death still counts.
EventWait WaitEventFd(int fd, EventReset reset, int peerFd, int timeoutMs);
// True when the event is set now; never consumes it.
bool EventFdIsSet(int fd);

// One eventfd, non-blocking and close-on-exec, owned.
class EventFd {
 public:
  EventFd() = default;
  // Invalid (Valid() false) when the kernel refused the descriptor.
  static EventFd Create();

  bool Valid() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }
  bool Set() const { return SetEventFd(fd_.Get()); }
  EventWait Wait(EventReset reset, int peerFd = -1, int timeoutMs = -1) const {
    return WaitEventFd(fd_.Get(), reset, peerFd, timeoutMs);
  }
  bool IsSet() const { return EventFdIsSet(fd_.Get()); }
  void Close() { fd_.Reset(); }

 private:
  explicit EventFd(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

}  // namespace velmorant
