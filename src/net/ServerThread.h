#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "net/PassSchedule.h"

namespace velmorant {

// The pauses of the download and upload threads. The client runs with the defaults;
// tests shorten them.
struct ServerThreadTiming {
  std::chrono::milliseconds startDelay{3000};
  std::chrono::milliseconds downloadRetryPause{60000};  // after a network failure
  std::chrono::milliseconds uploadRetryPause{10000};    // after a failed upload
  std::chrono::milliseconds uploadDeniedHold{600000};   // after the server denied uploads
  // The time and the jitter of the back-off between automatic passes (the steady clock
  // and a seeded random source when not given).
  const PassClock* clock = nullptr;
  std::function<double()> jitter;
};

class Event;

// "Download Now" and "Upload Now": that thread's next pass starts at once, whatever the
// back-off of its automatic passes.
void RequestDownloadNow();
void RequestUploadNow();
// The requests above, taken by the threads.
std::atomic<bool>& DownloadNowFlag();
std::atomic<bool>& UploadNowFlag();

// Counts the passes a server thread has finished, so that an owner can wait for them.
class PassCounter {
 public:
  void Finished();
  int Count() const;
  // True once at least `count` passes have ended within the timeout.
  bool WaitFor(int count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int count_ = 0;
};

// What a server thread's body runs with: its pauses, a stop request (never made in the
// client, where the threads end with the process) and its pass counter.
struct ServerThreadContext {
  ServerThreadTiming timing;
  std::stop_token stop;
  PassCounter* passes = nullptr;

  // Sleeps for `pause`; false when a stop was requested meanwhile.
  bool Sleep(std::chrono::milliseconds pause) const;
  bool Stopping() const { return stop.stop_requested(); }
  const PassClock& Clock() const { return timing.clock ? *timing.clock : SteadyPassClock(); }
  // Waits for `event`. An automatic wake that comes before `schedule` allows the next
  // pass waits on until it does; one asked for (`asked` set) goes at once. False on a
  // stop request. With a `recheck` above 0 the thread also wakes by itself after that
  // long, as an automatic wake.
  bool AwaitPass(Event& event, std::atomic<bool>& asked, const PassSchedule& schedule,
                 std::chrono::milliseconds recheck = std::chrono::milliseconds(0)) const;
  void PassFinished() const {
    if (passes != nullptr) passes->Finished();
  }
};

// One server thread that can be stopped and joined: the stop request wakes its wait
// and its pauses, and the destructor joins it. An exchange under way is finished first.
class ServerThread {
 public:
  enum class Kind { Download, Upload };

  ServerThread(Kind kind, ServerThreadTiming timing = {});
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Asks the thread to end after the exchange under way, without waiting.
  void RequestStop();
  // RequestStop, then joins.
  void Stop();
  int Passes() const { return passes_.Count(); }
  bool WaitForPasses(int count, std::chrono::milliseconds timeout) const {
    return passes_.WaitFor(count, timeout);
  }

 private:
  Kind kind_;
  PassCounter passes_;
  std::jthread thread_;
};

// Started once by the main window; they run until the process ends.
void StartDownloadThread(ServerThreadTiming timing = {});
void StartUploadThread(ServerThreadTiming timing = {});

}  // namespace velmorant
