#include "headless/ControlServer.h"

#include <unistd.h>

#include <algorithm>
#include <stop_token>

#include "headless/StatusReport.h"
#include "platform/EventFd.h"

namespace velmorant {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long one command may take to arrive and its answer to leave.
constexpr milliseconds kExchangeLimit{2000};
// How often the thread looks for the session while a predecessor still holds it. The
// lock is taken over by SingleInstance's own waiter, and nothing here can be told when
// it is; a look four times a second leaves a later start at most a quarter second in
// which its "show" finds no socket, a gap that no one starting the client by hand
// notices, at a fifth of the wake-ups of a 50 ms poll. A stop ends the wait at once.
constexpr milliseconds kSessionPollInterval{250};
// After a failed accept (descriptors used up, say): a pause, not a busy loop.
constexpr milliseconds kAcceptRetryInterval{250};
// Only when no event could be made for the stop: how often it is looked for.
constexpr milliseconds kStopLookInterval{50};
constexpr std::size_t kLongestCommand = 64;

const char* ResultWord(ControlResult result) {
  switch (result) {
    case ControlResult::Done:
      return "ok";
    case ControlResult::NotSupported:
      return "unsupported";
    case ControlResult::Refused:
      return "refused";
  }
  return "refused";
}

}  // namespace

std::optional<ParsedControlAnswer> ParseControlAnswer(const std::string& answer) {
  const auto end = answer.find('\n');
  if (end == std::string::npos) return std::nullopt;
  const std::string head = answer.substr(0, end);
  const auto first = head.find(' ');
  if (first == std::string::npos) return std::nullopt;
  const auto second = head.find(' ', first + 1);
  if (second == std::string::npos) return std::nullopt;
  ParsedControlAnswer parsed;
  parsed.result = head.substr(0, first);
  try {
    parsed.pid = std::stol(head.substr(first + 1, second - first - 1));
  } catch (...) {
    return std::nullopt;
  }
  parsed.directory = head.substr(second + 1);
  parsed.body = answer.substr(end + 1);
  return parsed;
}

ControlServer::ControlServer(std::string socketPath, std::string directory,
                             std::function<bool()> mayListen)
    : socketPath_(std::move(socketPath)),
      directory_(std::move(directory)),
      mayListen_(std::move(mayListen)) {
  if (!socketPath_.empty()) thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

ControlServer::~ControlServer() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void ControlServer::Install(ClientControl* control) {
  std::lock_guard lock(mutex_);
  control_ = control;
}

bool ControlServer::Listening() const {
  std::lock_guard lock(mutex_);
  return listening_;
}

void ControlServer::Serve(std::stop_token stop) {
  // The thread sleeps in poll on the listening socket and this event, which a stop
  // sets, so that an idle client never wakes for nothing.
  const EventFd stopped = EventFd::Create();
  // Without the event (no descriptor to be had) a stop is looked for between waits.
  const int stopFd = stopped.Valid() ? stopped.Fd() : -1;
  const std::stop_callback wakeOnStop(stop, [&stopped] {
    if (stopped.Valid()) (void)stopped.Set();
  });
  // Waits for `span` or a stop.
  const auto pause = [&](milliseconds span) {
    if (stopFd >= 0)
      (void)stopped.Wait(EventReset::Manual, -1, static_cast<int>(span.count()));
    else
      std::this_thread::sleep_for(std::min(span, kStopLookInterval));
  };
  LocalSocketListener listener;
  while (!stop.stop_requested()) {
    if (!listener.Listening()) {
      if (mayListen_ && mayListen_()) listener = LocalSocketListener::Listen(socketPath_);
      if (!listener.Listening()) {
        pause(kSessionPollInterval);
        continue;
      }
      std::lock_guard lock(mutex_);
      listening_ = true;
    }
    UniqueFd peer =
        stopFd >= 0 ? listener.AcceptUnless(stopFd) : listener.Accept(kStopLookInterval);
    if (!peer) {
      if (stopFd >= 0 && !stop.stop_requested()) pause(kAcceptRetryInterval);
      continue;
    }
    const auto deadline = Clock::now() + kExchangeLimit;
    const std::optional<std::string> command =
        ReadLineBefore(peer.Get(), kLongestCommand, deadline);
    if (!command) continue;
    (void)WriteAllBefore(peer.Get(), Answer(*command), deadline);
  }
}

std::string ControlServer::Answer(const std::string& command) {
  const std::string tail = " " + std::to_string(::getpid()) + " " + directory_ + "\n";
  if (command == control_words::kStatus) return "ok" + tail + FormatRunningStatus();
  std::lock_guard lock(mutex_);
  if (command != control_words::kShow && command != control_words::kQuit &&
      command != control_words::kPause && command != control_words::kResume)
    return "refused" + tail + "unknown command\n";
  if (control_ == nullptr) return "starting" + tail + "the client is starting or ending\n";
  ControlAnswer answer;
  if (command == control_words::kShow) answer = control_->ShowWindow();
  if (command == control_words::kQuit) answer = control_->Quit();
  if (command == control_words::kPause) answer = control_->Pause();
  if (command == control_words::kResume) answer = control_->Resume();
  return ResultWord(answer.result) + tail + answer.text + "\n";
}

}  // namespace velmorant
