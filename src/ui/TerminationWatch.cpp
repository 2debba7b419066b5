/*
 * Carries a signal from handler context to the Qt event loop through a process-wide pipe. The
 * notifier wakes on the read end and runs the callback there, where ordinary code may run.
 */
#include "ui/TerminationWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace velmorant {

namespace {

int pipeEnds[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int) {
  // write may change errno under the code that was interrupted, so it is put back.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationWatch::TerminationWatch(std::function<void()> onTermination)
    : onTermination_(std::move(onTermination)) {
  // The pipe outlives the object and is reused by a later one.
  if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    // Empties the pipe, so signals that piled up cause one callback; O_NONBLOCK ends the loop.
    while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
    }
    if (onTermination_) onTermination_();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

TerminationWatch::~TerminationWatch() {
  // Back to the default: a signal after the window has gone ends the process at once.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

}  // namespace velmorant
