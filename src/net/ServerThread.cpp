#include "net/ServerThread.h"

#include "net/DownloadThread.h"
#include "net/HttpExchange.h"
#include "net/UploadThread.h"
#include "state/ClientState.h"

namespace velmorant {

std::atomic<bool>& DownloadNowFlag() {
  static std::atomic<bool> asked{false};
  return asked;
}

std::atomic<bool>& UploadNowFlag() {
  static std::atomic<bool> asked{false};
  return asked;
}

void RequestDownloadNow() {
  DownloadNowFlag().store(true);
  Client().EV_download.Set();
}

void RequestUploadNow() {
  UploadNowFlag().store(true);
  Client().EV_upload.Set();
}

bool ServerThreadContext::AwaitPass(Event& event, std::atomic<bool>& asked,
                                    const PassSchedule& schedule,
                                    std::chrono::milliseconds recheck) const {
  using std::chrono::milliseconds;
  if (recheck.count() > 0) {
    event.WaitFor(recheck);  // a wake of its own when nothing came
  } else {
    event.Wait();
  }
  for (;;) {
    if (Stopping()) return false;
    if (asked.exchange(false)) return true;
    const PassClock::TimePoint now = Clock().Now();
    if (now >= schedule.NotBefore()) return true;
    // The wake is kept, not dropped: the pass runs when the pause is over, or at once
    // when asked for meanwhile. Further automatic wakes belong to the same pass.
    const auto left = std::chrono::duration_cast<milliseconds>(schedule.NotBefore() - now);
    event.WaitFor(std::min(left + milliseconds(1), milliseconds(3600000)));
  }
}

void PassCounter::Finished() {
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  changed_.notify_all();
}

int PassCounter::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool PassCounter::WaitFor(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
}

bool ServerThreadContext::Sleep(std::chrono::milliseconds pause) const {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(pause);
    return true;
  }
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nothing but the stop request ends the wait early.
  cv.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

ServerThread::ServerThread(Kind kind, ServerThreadTiming timing) : kind_(kind) {
  thread_ = std::jthread([this, kind, timing](std::stop_token stop) {
    // An exchange under way when the thread is asked to end gets a moment to finish
    // (its answer may carry a unit the server has already handed out), no more.
    const ExchangeStopScope scope(stop, std::chrono::milliseconds(2000));
    const ServerThreadContext context{timing, stop, &passes_};
    if (kind == Kind::Download)
      DownloadThread(context);
    else
      UploadThread(context);
  });
}

ServerThread::~ServerThread() {
  Stop();
}

void ServerThread::RequestStop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // The thread may be waiting for its event; the signal lets it see the stop.
  if (kind_ == Kind::Download)
    Client().EV_download.Set();
  else
    Client().EV_upload.Set();
}

void ServerThread::Stop() {
  if (!thread_.joinable()) return;
  RequestStop();
  thread_.join();
}

void StartDownloadThread(ServerThreadTiming timing) {
  std::thread([timing] { DownloadThread(ServerThreadContext{timing, {}, nullptr}); }).detach();
}

void StartUploadThread(ServerThreadTiming timing) {
  std::thread([timing] { UploadThread(ServerThreadContext{timing, {}, nullptr}); }).detach();
}

}  // namespace velmorant
