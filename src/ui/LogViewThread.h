#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/CPage_Log.h"

namespace velmorant {

// Copies new entries of the log ring into the log page: it waits for LogViewEvent,
// takes every entry below LogWritten under LogLock, and hands them to the page on the
// window thread without waiting for it (so it never blocks the window, nor the
// window's teardown). When more entries waited than the ring holds, it shows the
// oldest ones still held, after one line that says how many were lost.
class LogViewThread {
 public:
  explicit LogViewThread(CPage_Log* page);  // page must outlive Stop()
  ~LogViewThread();                         // Stop()
  LogViewThread(const LogViewThread&) = delete;
  LogViewThread& operator=(const LogViewThread&) = delete;

  void Start();
  void Stop();

  // Takes the entries from LogShown up to LogWritten out of the ring and advances
  // LogShown; the lines come in order, a lost-entries line first where needed.
  static std::vector<LogViewLine> TakeNewEntries();
  static constexpr std::int32_t kLostLineLevel = 1;  // shown like a warning

 private:
  void Run();

  CPage_Log* const page_;  // outlives the thread: the window stops it first
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmorant
