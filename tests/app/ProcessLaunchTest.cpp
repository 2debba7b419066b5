/*
 * Starts real programs through SpawnDetached and judges them by the files they write and by their
 * exit codes. A started program must run in the given directory, lead its own session, have no
 * signals blocked and get its arguments unchanged. A failed start must show in the returned value.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "ChildProcess.h"
#include "TempDir.h"
#include "platform/ProcessLaunch.h"

using namespace velmorant;
using velmorant::testing::Eventually;
using velmorant::testing::ReadText;
using velmorant::testing::TempDir;
using velmorant::testing::WriteText;

namespace fs = std::filesystem;

namespace {

// Writes what a started program sees of itself, then renames it into place whole.
const char kReporter[] =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "{\n"
    "  pwd\n"
    "  set -- $(cat /proc/$$/stat | sed 's/.*) //')\n"
    "  [ \"$4\" = \"$$\" ] && echo own-session || echo same-session\n"
    "  grep '^SigBlk:' /proc/$$/status | tr -d ' \\t'\n"
    "} > \"$here/report.tmp\"\n"
    "mv \"$here/report.tmp\" \"$here/report\"\n";

// Gives the exit code, or -1 if the wait failed or a signal ended the program. The wait works
// because the program stays a child of the caller despite its own session.
int Reap(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessLaunch, StartsInItsDirectoryInASessionOfItsOwnWithNothingBlocked) {
  TempDir tmp;
  const std::string dir = tmp / "client dir";
  fs::create_directories(dir);
  const std::string program = dir + "/reporter";
  WriteText(program, kReporter);
  fs::permissions(program, fs::perms::owner_all);

  // The caller's blocked signals must not reach the new program.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  const pid_t pid = SpawnDetached(program, {}, dir);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Reap(pid), 0);
  EXPECT_EQ(ReadText(dir + "/report"), dir + "\nown-session\nSigBlk:0000000000000000\n");
}

TEST(ProcessLaunch, PassesTheArgumentsAsGiven) {
  TempDir tmp;
  const std::string out = tmp / "args";
  // With -c the shell takes the next argument as $0, so "/nomutex" is printed first. The empty
  // last argument shows as the second of the two closing bars.
  const pid_t pid = SpawnDetached(
      "/bin/sh", {"-c", "printf '%s|' \"$0\" \"$@\" > '" + out + "'", "/nomutex", "a b", ""},
      tmp.path());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Reap(pid), 0);
  EXPECT_EQ(ReadText(out), "/nomutex|a b||");
}

TEST(ProcessLaunch, ReportsWhatCannotStart) {
  TempDir tmp;
  // A bad program or directory must be reported by the call itself, not later through a child's
  // exit code.
  EXPECT_EQ(SpawnDetached(tmp / "missing", {}, tmp.path()), -1);
  EXPECT_EQ(SpawnDetached("/bin/true", {}, tmp / "no such dir"), -1);
  WriteText(tmp / "not executable", "#!/bin/sh\n");
  EXPECT_EQ(SpawnDetached(tmp / "not executable", {}, tmp.path()), -1);
}

}  // namespace
