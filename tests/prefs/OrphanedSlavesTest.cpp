// Slaves left stopped by a client that died are continued at the next start; those
// under a live parent, and other stopped programs, are left alone.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "prefs/OrphanedSlaves.h"

namespace velmorant {
namespace {

namespace fs = std::filesystem;

class OrphanedSlaves : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vm-orphans-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root_);
  }
  // A real process that stops itself; its /proc entry is written as `name` with
  // parent `parent` in the test's own tree.
  pid_t StoppedChild(const std::string& name, char state, pid_t parent) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::raise(SIGSTOP);
      ::pause();
      ::_exit(0);
    }
    children_.push_back(pid);
    int status = 0;
    ::waitpid(pid, &status, WUNTRACED);
    Entry(pid, name, state, parent);
    return pid;
  }
  void Entry(pid_t pid, const std::string& name, char state, pid_t parent) {
    fs::create_directories(root_ + "/" + std::to_string(pid));
    std::ofstream(root_ + "/" + std::to_string(pid) + "/stat")
        << pid << " (" << name << ") " << state << " " << parent << " 1 1 0 -1\n";
  }
  static bool Continued(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WCONTINUED | WNOHANG) == pid && WIFCONTINUED(status);
  }
  std::string root_;
  std::vector<pid_t> children_;
};

TEST_F(OrphanedSlaves, ContinuesOnlyStoppedSlavesWithoutTheirClient) {
  Entry(4000001, "Velmorant GUI", 'S', 1);
  Entry(4000002, "gdb", 'S', 1);
  Entry(4000003, "systemd", 'S', 1);
  const pid_t orphan = StoppedChild("Velmorant Core", 'T', 1);
  const pid_t reaped = StoppedChild("Velmorant Core", 'T', 4000003);
  const pid_t debugged = StoppedChild("Velmorant Core", 'T', 4000002);
  const pid_t withClient = StoppedChild("Velmorant Core", 'T', 4000001);
  const pid_t running = StoppedChild("Velmorant Core", 'S', 1);
  const pid_t other = StoppedChild("editor", 'T', 1);

  std::vector<pid_t> done = ContinueOrphanedSlaves(root_);
  std::sort(done.begin(), done.end());
  std::vector<pid_t> expected{orphan, reaped};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(done, expected);
  EXPECT_TRUE(Continued(orphan));
  EXPECT_TRUE(Continued(reaped));
  for (pid_t left : {debugged, withClient, running, other}) EXPECT_FALSE(Continued(left)) << left;
}

}  // namespace
}  // namespace velmorant
