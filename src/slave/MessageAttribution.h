#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/EventFd.h"

namespace velmorant {

// What a slave's message is stored under: the unit it was computing when it sent it.
struct UnitIdentity {
  std::string id;
  std::int64_t param = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Which unit each message of one slave belongs to, and whether every message the slave
// sent before answering a command has been handled.
//
// A slave sends a unit's last checkpoint just before it answers the stop, and the
// receiving thread (idle priority) may take it only after the slot has been handed its
// next unit. Ownership is therefore settled by the order of events in the channel: a
// message still waiting there when a command is issued or answered was sent before
// that moment. Taking a message out of the channel and settling its owner happen under
// one lock, and at most one message waits in the channel at a time (the slave waits
// for each acknowledgement), so no message changes hands.
class MessageAttribution {
 public:
  using Unit = std::shared_ptr<const UnitIdentity>;
  using Clock = std::chrono::steady_clock;

  // A new launch: no unit, nothing waiting.
  void Reset();

  // The client is about to issue a begin for `unit`; later messages belong to it.
  void Begin(Unit unit, const EventFd& message);
  // The slave answered a stop: later messages belong to no unit. Returns the ticket of
  // every message sent up to this answer.
  std::uint64_t Stopped(const EventFd& message);
  // The slave answered another command; returns the same kind of ticket.
  std::uint64_t Answered(const EventFd& message);
  // A finished or failed unit is over: later messages belong to no unit.
  void EndIfCurrent(const Unit& unit);

  // Receiving thread: takes the waiting message with `take` (which consumes the event
  // and copies the block, false when no message was there) and gives its owner, null
  // when it belongs to no unit.
  bool Take(const std::function<bool()>& take, Unit& owner);
  // Receiving thread: the message taken last has been applied (stored, saved).
  void Applied();

  // Waits until every message of `ticket` has been applied; false at the deadline.
  bool WaitApplied(std::uint64_t ticket, Clock::time_point deadline);

  Unit Current() const;
  bool IsCurrent(const Unit& unit) const;

 private:
  std::uint64_t TicketLocked(const EventFd& message) const;
  void SettleWaitingLocked(const EventFd& message);

  mutable std::mutex mutex_;
  std::condition_variable applied_;
  Unit current_;
  Unit waitingOwner_;            // owner of the message waiting in the channel
  bool waitingSettled_ = false;  // whether waitingOwner_ applies to it
  std::uint64_t taken_ = 0;
  std::uint64_t appliedCount_ = 0;
};

}  // namespace velmorant
