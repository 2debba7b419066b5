#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>

#include "ui/GuiCallGate.h"

namespace velmorant {

// The numbered single-shot timers of one window. Any thread may arm or kill them;
// the change is carried out on the window thread, in the order the calls were made.
// Re-arming a running timer restarts it. The handler runs on the window thread.
class WindowTimers : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(int timerId)>;

  WindowTimers(QObject* parent, Handler handler);
  ~WindowTimers() override;

  void Set(int timerId, int milliseconds);
  void Kill(int timerId);
  // Window thread only.
  bool IsActive(int timerId) const;
  int Interval(int timerId) const;
  // Stops every timer and drops arming calls still on their way.
  void Shutdown();

 private:
  QTimer* TimerFor(int timerId);

  Handler handler_;
  std::map<int, QTimer*> timers_;  // window thread only
  GuiCallGate gate_;
};

}  // namespace velmorant
