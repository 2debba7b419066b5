#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace velmorant {

// Turns SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C in a terminal) into an
// orderly end on the window thread, the same as "Exit" in the tray menu: the signal
// handler only writes a byte to a pipe, which the window thread reads.
class TerminationWatch : public QObject {
 public:
  explicit TerminationWatch(std::function<void()> onTermination);
  ~TerminationWatch() override;
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  std::function<void()> onTermination_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace velmorant
