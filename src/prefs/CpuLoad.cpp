/*
 * Turns the kernel's running tick counters into the load of other programs, and steadies a yes/no
 * signal over time. Sample calls both readers and keeps their last values, so each result covers
 * the span between two calls and the first call only sets the baseline. BusyGrace knows nothing of
 * ticks: its caller compares the share with a limit and passes the outcome to Update. Neither
 * class locks, so calls on one object must not overlap.
 */
#include "prefs/CpuLoad.h"

#include <fstream>
#include <sstream>

namespace velmorant {

std::optional<SystemCpuTimes> ReadSystemCpuTimes(const std::string& procRoot) {
  std::ifstream in(procRoot + "/stat");
  std::string label;
  if (!(in >> label) || label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal; guest time is already in user.
  std::uint64_t field[8] = {};
  int read = 0;
  for (; read < 8 && (in >> field[read]); ++read) {
  }
  // The fourth field is idle, so a shorter line cannot tell busy from idle time.
  if (read < 4) return std::nullopt;
  SystemCpuTimes t;
  for (int i = 0; i < read; ++i) t.total += field[i];
  t.idle = field[3] + (read > 4 ? field[4] : 0);
  return t;
}

std::optional<std::uint64_t> ReadProcessCpuTicks(const std::string& procRoot, pid_t pid) {
  std::ifstream in(procRoot + "/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name may hold blanks and parentheses: fields count from its last ')'.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // After the name: state (3) ... utime (14), stime (15).
  for (int n = 3; n <= 13; ++n)
    if (!(rest >> field)) return std::nullopt;
  std::uint64_t utime = 0, stime = 0;
  if (!(rest >> utime >> stime)) return std::nullopt;
  return utime + stime;
}

OtherProgramsLoad::OtherProgramsLoad(std::string procRoot) : procRoot_(std::move(procRoot)) {}

std::optional<double> OtherProgramsLoad::Sample(const std::vector<pid_t>& slaves) {
  const std::optional<SystemCpuTimes> now = ReadSystemCpuTimes(procRoot_);
  std::uint64_t slaveDelta = 0;
  std::map<pid_t, std::uint64_t> seen;
  for (pid_t pid : slaves) {
    const std::optional<std::uint64_t> ticks = ReadProcessCpuTicks(procRoot_, pid);
    if (!ticks) continue;
    seen[pid] = *ticks;
    auto before = slaveTicks_.find(pid);
    // A count below the stored one means the pid now belongs to another process; the unsigned
    // difference would wrap to a huge number.
    if (before != slaveTicks_.end() && *ticks >= before->second)
      slaveDelta += *ticks - before->second;
  }
  // Replacing the map forgets slaves missing from this sample, so one that returns starts a new
  // baseline.
  slaveTicks_ = std::move(seen);
  if (!now) return std::nullopt;
  const std::optional<SystemCpuTimes> last = last_;
  last_ = now;
  if (!last || now->total <= last->total) return std::nullopt;
  const double total = static_cast<double>(now->total - last->total);
  const std::uint64_t idleDelta = now->idle >= last->idle ? now->idle - last->idle : 0;
  // With 400 ticks in total, 100 idle and 200 by slaves, 100 remain and the share is 0.25. The
  // counters are read at slightly different moments, so the rest can fall below zero.
  const double busy = total - static_cast<double>(idleDelta) - static_cast<double>(slaveDelta);
  if (busy <= 0) return 0.0;
  return busy >= total ? 1.0 : busy / total;
}

BusyGrace::BusyGrace(std::chrono::milliseconds pauseGrace, std::chrono::milliseconds resumeGrace)
    : pauseGrace_(pauseGrace), resumeGrace_(resumeGrace) {}

void BusyGrace::SetGraces(std::chrono::milliseconds pauseGrace,
                          std::chrono::milliseconds resumeGrace) {
  pauseGrace_ = pauseGrace;
  resumeGrace_ = resumeGrace;
}

bool BusyGrace::Update(bool aboveLimit, Clock::time_point now) {
  if (aboveLimit == busy_) {
    changeSince_.reset();
    return busy_;
  }
  if (!changeSince_) changeSince_ = now;
  // The grace belongs to the state being left. With a pause grace of 10 s, samples above the limit
  // at 0 s and 10 s switch to busy, but one below it at 5 s restarts the count.
  if (now - *changeSince_ >= (busy_ ? resumeGrace_ : pauseGrace_)) {
    busy_ = aboveLimit;
    changeSince_.reset();
  }
  return busy_;
}

void BusyGrace::Reset() {
  busy_ = false;
  changeSince_.reset();
}

}  // namespace velmorant
