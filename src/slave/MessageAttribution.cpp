/*
 * Decides a message's owner by whether its event is still set when the current unit changes. Begin
 * and Stopped pin a waiting message to the old unit before replacing it. Take and Applied each
 * advance a counter, and WaitApplied holds a ticket against the applied one.
 */
#include "slave/MessageAttribution.h"

namespace velmorant {

void MessageAttribution::Reset() {
  std::lock_guard lock(mutex_);
  current_.reset();
  waitingOwner_.reset();
  waitingSettled_ = false;
  // The counters only grow, so that a ticket of the last launch is never waited for in vain.
  appliedCount_ = taken_;
  applied_.notify_all();
}

void MessageAttribution::SettleWaitingLocked(const EventFd& message) {
  // The first settling wins: after Stopped pins a checkpoint to its unit, a following Begin leaves
  // that owner alone.
  if (!waitingSettled_ && message.IsSet()) {
    waitingOwner_ = current_;
    waitingSettled_ = true;
  }
}

std::uint64_t MessageAttribution::TicketLocked(const EventFd& message) const {
  // With 3 taken and one waiting the ticket is 4, reached at the fourth Applied.
  return taken_ + (message.IsSet() ? 1 : 0);
}

void MessageAttribution::Begin(Unit unit, const EventFd& message) {
  std::lock_guard lock(mutex_);
  SettleWaitingLocked(message);
  current_ = std::move(unit);
}

std::uint64_t MessageAttribution::Stopped(const EventFd& message) {
  std::lock_guard lock(mutex_);
  SettleWaitingLocked(message);
  current_.reset();
  return TicketLocked(message);
}

std::uint64_t MessageAttribution::Answered(const EventFd& message) {
  std::lock_guard lock(mutex_);
  return TicketLocked(message);
}

void MessageAttribution::EndIfCurrent(const Unit& unit) {
  std::lock_guard lock(mutex_);
  // Compares pointers, so a late finish of an earlier unit leaves its successor current.
  if (current_ == unit) current_.reset();
}

bool MessageAttribution::Take(const std::function<bool()>& take, Unit& owner) {
  std::lock_guard lock(mutex_);
  if (!take()) return false;
  owner = waitingSettled_ ? waitingOwner_ : current_;
  waitingOwner_.reset();
  waitingSettled_ = false;
  ++taken_;
  return true;
}

void MessageAttribution::Applied() {
  std::lock_guard lock(mutex_);
  ++appliedCount_;
  applied_.notify_all();
}

bool MessageAttribution::WaitApplied(std::uint64_t ticket, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return applied_.wait_until(lock, deadline, [&] { return appliedCount_ >= ticket; });
}

MessageAttribution::Unit MessageAttribution::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

bool MessageAttribution::IsCurrent(const Unit& unit) const {
  std::lock_guard lock(mutex_);
  return unit != nullptr && current_ == unit;
}

}  // namespace velmorant
