#include "ui/LogViewThread.h"

#include <QMetaObject>
#include <chrono>

#include "platform/TextCodec.h"
#include "state/ClientState.h"

namespace velmorant {

LogViewThread::LogViewThread(CPage_Log* page) : page_(page) {}

LogViewThread::~LogViewThread() {
  Stop();
}

void LogViewThread::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void LogViewThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  Client().LogViewEvent.Set();  // wakes the wait; a spare signal only costs one empty pass
  if (thread_.joinable()) thread_.join();
}

std::vector<LogViewLine> LogViewThread::TakeNewEntries() {
  LogRing& ring = Client().LogRing;
  std::vector<LogViewLine> lines;
  std::lock_guard lock(Client().LogLock);
  const std::int32_t written = ring.LogWritten.load();
  std::int32_t shown = ring.LogShown.load();
  if (written - shown > kLogRingSize) {
    // The oldest waiting entries have been overwritten: never show a slot twice.
    const std::int32_t lost = written - kLogRingSize - shown;
    lines.push_back(
        {U16("----- " + std::to_string(lost) + " log entries lost -----"), kLostLineLevel});
    shown = written - kLogRingSize;
  }
  lines.reserve(lines.size() + static_cast<std::size_t>(written - shown));
  for (; shown < written; ++shown) {
    const LogEntry& entry = ring.entries[shown % kLogRingSize];
    if (entry.level == 3) continue;  // trace never reaches the ring; skipped all the same
    // The view colours by level, from the window's palette: the ring's fixed colours
    // were chosen for a white background only.
    lines.push_back({entry.text, entry.level});
  }
  ring.LogShown.store(shown);
  return lines;
}

void LogViewThread::Run() {
  {
    // Gives the window time to make its pages.
    std::unique_lock lock(mutex_);
    if (cv_.wait_for(lock, std::chrono::milliseconds(1000), [this] { return stopping_; })) return;
  }
  for (;;) {
    Client().LogViewEvent.Wait();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    std::vector<LogViewLine> lines = TakeNewEntries();
    if (lines.empty()) continue;
    CPage_Log* page = page_;
    QMetaObject::invokeMethod(
        page, [page, lines = std::move(lines)] { page->AppendLines(lines); }, Qt::QueuedConnection);
  }
}

}  // namespace velmorant
