// Time from starting the real client executable (offscreen, registered user, no
// server) to its main window being shown, against the smallest Qt program that
// shows a window. The client's window writes its first log line (the welcome)
// when it is shown; the minimal window writes a line of its own. The two take turns, each
// round gives one ratio, and the median of those is printed.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
  double seconds = -1;  // negative: the marker never came
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Starts `argv` in `dir` with `env` added and waits until `marker` holds
// `needle`; the process is then killed. Polls every 200 us: far below the
// times measured.
Run Measure(const std::vector<std::string>& argv, const std::string& dir,
            const std::vector<std::string>& env, const std::string& marker,
            const std::string& needle) {
  std::vector<std::string> envStrings(env);
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  std::vector<char*> envp, args;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy(argv);
  for (std::string& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);
  const std::string cwd = fs::current_path();
  fs::current_path(dir);
  const auto start = Clock::now();
  pid_t pid = -1;
  // Qt's warnings of the offscreen platform would bury the figures.
  posix_spawn_file_actions_t quiet;
  ::posix_spawn_file_actions_init(&quiet);
  ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  const int rc = ::posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&quiet);
  fs::current_path(cwd);
  if (rc != 0) return {};
  Run run;
  const auto deadline = start + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (Read(marker).find(needle) != std::string::npos) {
      run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.empty() ? 0 : v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  // Both programs on the same two processors (inherited): the client refuses to
  // run on more than eight.
  cpu_set_t allowed, two;
  CPU_ZERO(&two);
  ::sched_getaffinity(0, sizeof allowed, &allowed);
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++n;
    }
  ::sched_setaffinity(0, sizeof two, &two);
  std::string pattern = "/tmp/vm-startup-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  std::vector<double> client, minimal, text, ratio, textRatio;
  for (int i = 0; i < rounds; ++i) {
    // A fresh client directory each round: nothing of the last run is reused.
    const fs::path dir = root / ("client" + std::to_string(i));
    const fs::path session = root / ("session" + std::to_string(i));
    fs::create_directories(dir);
    fs::create_directories(session);
    fs::permissions(session, fs::perms::owner_all);
    fs::copy_file(VELMORANT_GUI, dir / "Velmorant GUI");
    fs::copy_file(VELMORANT_BIN_DIR "/language.ini", dir / "language.ini");
    Write(dir / "config.ini", "[System]\nServer=127.0.0.1:1\n[User]\nName=bench\n");
    const std::vector<std::string> env{
        "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + session.string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(), "HOME=" + (root / "home").string()};
    const std::string mark = (root / ("minimal" + std::to_string(i) + ".txt")).string();
    const std::vector<std::string> clientArgs{(dir / "Velmorant GUI").string()};
    const std::string log = (dir / "GUILog.txt").string();
    const std::string textMark = mark + ".text";
    // The order turns every round, so that none always meets a warm cache.
    Run c, m, t;
    for (int k = 0; k < 3; ++k) {
      switch ((i + k) % 3) {
        case 0:
          c = Measure(clientArgs, dir, env, log, "\n");
          break;
        case 1:
          m = Measure({VELMORANT_MINIMAL_WINDOW, mark}, root, env, mark, "shown");
          break;
        default:
          t = Measure({VELMORANT_MINIMAL_WINDOW, textMark, "Velmorant"}, root, env, textMark,
                      "shown");
      }
    }
    if (c.seconds < 0 || m.seconds < 0 || t.seconds < 0) {
      std::printf("round %d: no window within 20 s (client %.3f, bare %.3f, text %.3f)\n", i,
                  c.seconds, m.seconds, t.seconds);
      fs::remove_all(root);
      return 1;
    }
    client.push_back(c.seconds);
    minimal.push_back(m.seconds);
    text.push_back(t.seconds);
    ratio.push_back(c.seconds / m.seconds);
    textRatio.push_back(c.seconds / t.seconds);
  }
  fs::remove_all(root);
  std::printf("start to window shown, offscreen, two processors, median of %d rounds\n", rounds);
  std::printf("  minimal Qt window, bare          %8.1f ms\n", Median(minimal) * 1e3);
  std::printf("  minimal Qt window, one label     %8.1f ms\n", Median(text) * 1e3);
  std::printf("  Velmorant GUI                    %8.1f ms\n", Median(client) * 1e3);
  std::printf("  client / bare window             %8.2f (median of the rounds' ratios)\n",
              Median(ratio));
  std::printf("  client / window with a label     %8.2f (median of the rounds' ratios)\n",
              Median(textRatio));
  return 0;
}
