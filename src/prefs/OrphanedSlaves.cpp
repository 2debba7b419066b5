#include "prefs/OrphanedSlaves.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace velmorant {

namespace {

struct ProcessStat {
  std::string name;
  char state = '?';
  pid_t parent = 0;
};

std::optional<ProcessStat> ReadStat(const std::string& procRoot, const std::string& pid) {
  std::ifstream in(procRoot + "/" + pid + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat s;
  s.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  long parent = 0;
  if (!(rest >> s.state >> parent)) return std::nullopt;
  s.parent = static_cast<pid_t>(parent);
  return s;
}

}  // namespace

std::vector<pid_t> ContinueOrphanedSlaves(const std::string& procRoot) {
  std::vector<pid_t> continued;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(procRoot, error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    struct stat owner {};
    if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != ::getuid()) continue;
    const std::optional<ProcessStat> s = ReadStat(procRoot, pid);
    // The kernel cuts names to 15 characters.
    if (!s || s->state != 'T' || s->name != std::string("Velmorant Core").substr(0, 15)) continue;
    // An orphan has been handed to init or to the session's process reaper; a slave
    // under any other parent (its client, a debugger, a test) is not ours to touch.
    const std::optional<ProcessStat> parent = ReadStat(procRoot, std::to_string(s->parent));
    if (s->parent != 1 && !(parent && parent->name == "systemd")) continue;
    const pid_t number = static_cast<pid_t>(std::stol(pid));
    if (::kill(number, SIGCONT) == 0) continued.push_back(number);
  }
  return continued;
}

}  // namespace velmorant
