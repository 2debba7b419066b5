#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/UniqueFd.h"

namespace velmorant {

namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                         ExistingMode existing) {
  std::string tmpl = path + ".tmp.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.Get() < 0) return false;
  // An existing file keeps its mode unless told otherwise; a new one gets `mode`
  // (mkostemp creates 0600).
  struct stat old {};
  const bool keep = existing == ExistingMode::Keep && ::stat(path.c_str(), &old) == 0;
  const mode_t finalMode = keep ? (old.st_mode & 07777) : mode;
  bool ok =
      ::fchmod(fd.Get(), finalMode) == 0 && WriteAll(fd.Get(), content) && ::fsync(fd.Get()) == 0;
  int raw = fd.Release();
  ok = (::close(raw) == 0) && ok;
  if (!ok || ::rename(name.data(), path.c_str()) != 0) {
    ::unlink(name.data());
    return false;
  }
  UniqueFd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) ::fsync(dir.Get());
  return true;
}

int RemoveStaleTemporaries(const std::string& path, int minAgeSeconds) {
  const std::string dir = DirectoryOf(path);
  const auto slash = path.rfind('/');
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  int removed = 0;
  const std::time_t now = std::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // mkostemp's suffix is exactly six characters.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string full = dir + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // time() may lag the file system's clock by a tick, so a fresh file can look newer
    // than now: with no minimum age every temporary goes.
    if (minAgeSeconds > 0 && now - st.st_mtime < minAgeSeconds) continue;
    if (::unlink(full.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace velmorant
