/*
 * Uses an eventfd counter as an event that poll can watch next to a second descriptor. Setting
 * adds 1; a wait polls and, for an automatic event, reads the counter back to zero. The free
 * functions work on plain descriptor numbers, and the class's factory makes such a descriptor with
 * the counter at 0, so a new event starts unset.
 */
#include "platform/EventFd.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace velmorant {

bool SetEventFd(int fd) {
  const std::uint64_t one = 1;
  for (;;) {
    const ssize_t n = ::write(fd, &one, sizeof one);
    if (n == static_cast<ssize_t>(sizeof one)) return true;
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the counter is saturated: the event is set already.
    return n < 0 && errno == EAGAIN;
  }
}

EventWait WaitEventFd(int fd, EventReset reset, int peerFd, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // One deadline for the whole call: an interrupted poll or a lost read goes round again with only
  // the time left, not the full timeout.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {peerFd, POLLIN, 0}};
    const int n = ::poll(fds, peerFd >= 0 ? 2 : 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return EventWait::Failed;
    }
    if (n == 0) return EventWait::Timeout;
    if (fds[0].revents & POLLIN) {
      if (reset == EventReset::Manual) return EventWait::Signalled;
      // Without semaphore mode a read takes the whole counter: after three sets it yields 3 and
      // leaves 0, so they release one waiter.
      std::uint64_t value = 0;
      if (::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value))
        return EventWait::Signalled;
      if (errno == EAGAIN || errno == EINTR) continue;  // another waiter took it
      return EventWait::Failed;
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) return EventWait::Failed;
    if (peerFd >= 0 && fds[1].revents != 0) return EventWait::PeerEnded;
  }
}

bool EventFdIsSet(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & POLLIN);
  }
}

EventFd EventFd::Create() {
  return EventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

}  // namespace velmorant
