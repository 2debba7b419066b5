#include "log/LogMirror.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velmorant {

namespace {

std::atomic<int> mirrorFd{-1};

}  // namespace

void MirrorLogLinesTo(int fd) {
  mirrorFd.store(fd);
}

void MirrorLogLine(std::string_view line) {
  const int fd = mirrorFd.load();
  if (fd < 0) return;
  // One write per line, as in the file; a full or closed pipe loses the line only.
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace velmorant
