/*
 * Keeps one reusable QTimer per number in a map that only the window thread touches. Set and Kill
 * post their work through the gate, which brings it to that thread; a timeout passes the timer's
 * number to the handler.
 */
#include "ui/WindowTimers.h"

namespace velmorant {

WindowTimers::WindowTimers(QObject* parent, Handler handler)
    : QObject(parent), handler_(std::move(handler)), gate_(this) {}

WindowTimers::~WindowTimers() {
  Shutdown();
}

QTimer* WindowTimers::TimerFor(int timerId) {
  auto it = timers_.find(timerId);
  if (it != timers_.end()) return it->second;
  // Created on first use and kept as a child of this object, so re-arming finds the same timer.
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [this, timerId] {
    if (handler_) handler_(timerId);
  });
  timers_.emplace(timerId, timer);
  return timer;
}

void WindowTimers::Set(int timerId, int milliseconds) {
  gate_.Post([this, timerId, milliseconds] {
    // Checked when the call runs, so nothing is armed once Shutdown has closed the gate.
    if (gate_.Closed()) return;
    TimerFor(timerId)->start(milliseconds < 0 ? 0 : milliseconds);
  });
}

void WindowTimers::Kill(int timerId) {
  gate_.Post([this, timerId] {
    auto it = timers_.find(timerId);
    if (it != timers_.end()) it->second->stop();
  });
}

bool WindowTimers::IsActive(int timerId) const {
  auto it = timers_.find(timerId);
  return it != timers_.end() && it->second->isActive();
}

int WindowTimers::Interval(int timerId) const {
  auto it = timers_.find(timerId);
  return it == timers_.end() ? -1 : it->second->interval();
}

void WindowTimers::Shutdown() {
  gate_.Close();
  for (auto& [id, timer] : timers_) timer->stop();
}

}  // namespace velmorant
