#include "settings/AutostartEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/AtomicFile.h"

namespace velmorant {

namespace {

std::string RunningExecutable() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// Creates every missing directory of `path`, as `mkdir -p` does.
bool MakeDirectories(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Quotes one Exec argument. Inside double quotes '"', '`', '$' and '\' take a
// backslash; then the whole value is escaped as a desktop-entry string, which doubles
// every backslash again, and '%' is doubled so it is no field code.
std::string QuoteExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else if (c == '\n') {
      value += "\\n";
    } else if (c == '\r') {
      value += "\\r";
    } else {
      value.push_back(c);
    }
  }
  return value;
}

}  // namespace

std::string AutostartEntryPath() {
  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    base = config;  // a relative value is invalid and ignored, as the base-directory rules say
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::string(home) + "/.config";
  }
  return base + "/autostart/velmorant.desktop";
}

std::string AutostartEntryText(const std::string& executablePath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmorant\n"
         "Exec=" +
         QuoteExecArgument(executablePath) +
         " /hide\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void UpdateAutostartEntry(bool autorun) {
  const std::string path = AutostartEntryPath();
  if (path.empty()) return;
  if (!autorun) {
    ::unlink(path.c_str());  // a missing entry is no error
    return;
  }
  const std::string executable = RunningExecutable();
  if (executable.empty()) return;
  if (!MakeDirectories(path.substr(0, path.rfind('/')))) return;
  WriteFileAtomically(path, AutostartEntryText(executable), 0644);
}

}  // namespace velmorant
