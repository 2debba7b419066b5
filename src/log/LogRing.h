#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace velmorant {

constexpr int kLogRingSize = 1000;

struct LogEntry {
  std::int32_t level = 0;
  std::u16string text;      // "[local stamp]" + level word + channel tag + message
  std::uint32_t colour = 0;  // COLORREF, 0x00BBGGRR
};

// The last 1000 log entries for the log page. Slots and LogWritten change together
// under ClientState::LogLock; LogShown belongs to the log-view thread.
struct LogRing {
  std::atomic<std::int32_t> LogWritten{0};
  std::atomic<std::int32_t> LogShown{0};
  LogEntry entries[kLogRingSize];
};

}  // namespace velmorant
