#include "log/EventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>

#include "log/LogLayout.h"
#include "log/LogMirror.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

std::atomic<std::size_t> rotationBytes{kLogRotationBytes};

class LogFile {
 public:
  explicit LogFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {}
  ~LogFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  std::size_t Size() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  }

  // One write per line: with O_APPEND the kernel places the whole line at the end, so
  // lines of other writers (other processes too) never interleave with it.
  void Append(const std::string& line) {
    ssize_t n;
    do {
      n = ::write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
  }

 private:
  int fd_;
};

void AppendLine(const std::string& head, const std::u16string& message) {
  const std::string body = Utf16ToUtf8(message);
  std::string line;
  std::string_view headPart = CutUtf8(head, kMaxLogPartBytes);
  std::string_view bodyPart = CutUtf8(body, kMaxLogPartBytes);
  line.reserve(headPart.size() + bodyPart.size() + 1);
  line.append(headPart).append(bodyPart).push_back('\n');

  std::lock_guard lock(Client().LogMutex);
  const std::string path = Utf16ToUtf8(Client().exepath.Get()) + "/GUILog.txt";
  MirrorLogLine(line);
  auto file = std::make_unique<LogFile>(path);
  if (!file->IsOpen()) return;  // a file that cannot be opened loses the line
  const std::size_t size = file->Size();
  if (size > 0 && size + line.size() > rotationBytes.load()) {
    // The rename replaces the older file in one step; a failed one keeps appending.
    if (::rename(path.c_str(), (path + ".1").c_str()) == 0) {
      file = std::make_unique<LogFile>(path);
      if (!file->IsOpen()) return;
    }
  }
  file->Append(line);
}

}  // namespace

void SetLogRotationBytes(std::size_t bytes) {
  rotationBytes.store(bytes == 0 ? kLogRotationBytes : bytes);
}

void WriteLog(int level, int channel, std::u16string message) {
  if (level == LOG_TRACE) return;  // nothing looked up, written or signalled

  const LevelStyle style = StyleOfLevel(level);
  const std::u16string prefix = Client().Languages.Lookup(style.wordKey) + ChannelTag(channel);
  const std::time_t now = std::time(nullptr);

  AppendLine(UtcStamp(now) + Utf16ToUtf8(prefix), message);

  // The ring is filled after the file lock is released: the two locks are never held
  // together, so a slow file never blocks the log page's reader.
  std::u16string text = Utf8ToUtf16(LocalStamp(now)) + prefix + message;
  ClientState& client = Client();
  {
    std::lock_guard lock(client.LogLock);
    // Counted unsigned so that the counter wraps instead of overflowing.
    const auto written =
        static_cast<std::uint32_t>(client.LogRing.LogWritten.load(std::memory_order_relaxed));
    LogEntry& slot = client.LogRing.entries[written % kLogRingSize];
    slot.level = level;
    slot.text = std::move(text);
    slot.colour = style.colour;
    client.LogRing.LogWritten.store(static_cast<std::int32_t>(written + 1),
                                    std::memory_order_release);
  }
  client.LogViewEvent.Set();
}

void WriteLog(int level, int channel, std::string_view utf8Message) {
  if (level == LOG_TRACE) return;
  WriteLog(level, channel, Utf8ToUtf16(utf8Message));
}

}  // namespace velmorant
