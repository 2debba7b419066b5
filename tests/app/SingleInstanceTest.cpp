/*
 * Exercises the lock files behind the single-instance rule, from one file up to the pair of
 * directory and session locks. LockFile opens and tries one lock, SessionLockDirectory picks a
 * place for the session lock, and InstanceLockPathsFor builds the two paths that SingleInstance
 * then tests or waits for. Where a test needs a rival process, HoldLocks runs the probe as the
 * holder, and destroying the returned ChildProcess frees its locks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ChildProcess.h"
#include "TempDir.h"
#include "platform/ExePath.h"
#include "platform/SingleInstance.h"

using namespace velmorant;
using std::chrono::seconds;
using velmorant::testing::ChildProcess;
using velmorant::testing::Eventually;
using velmorant::testing::ReadText;
using velmorant::testing::TempDir;

namespace fs = std::filesystem;

namespace {

// Starts the probe holding the given lock files and waits until it has them.
std::unique_ptr<ChildProcess> HoldLocks(const TempDir& tmp, std::vector<std::string> paths) {
  // The counter gives each holder an output file of its own, so a second holder in the same
  // directory is not taken as ready because of the first one's lines.
  static int holders = 0;
  const std::string out = tmp / ("holder" + std::to_string(++holders) + ".out");
  std::vector<std::string> argv{INSTANCE_PROBE, "hold"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  auto holder = std::make_unique<ChildProcess>(argv, out);
  std::string expected;
  for (std::size_t i = 0; i < paths.size(); ++i) expected += "locked\n";
  // The probe flushes its output after trying every file, so two paths are ready at
  // "locked\nlocked\n". A "held" line never matches, and the check then fails after 20 seconds.
  EXPECT_TRUE(Eventually([&] { return ReadText(out) == expected; }, seconds(20)));
  return holder;
}

// Both descriptors belong to this one process, so the lock must be tied to the open file. A lock
// owned by the process would let the second attempt succeed. The refused object stays usable and
// can try again.
TEST(LockFile, SecondDescriptorIsRefusedUntilTheFirstCloses) {
  TempDir tmp;
  const std::string path = tmp / "x.lock";
  auto first = std::make_unique<LockFile>(LockFile::Open(path, 0600));
  ASSERT_TRUE(first->IsOpen());
  EXPECT_EQ(first->TryLock(), LockFile::TryResult::Locked);
  LockFile second = LockFile::Open(path, 0600);
  EXPECT_EQ(second.TryLock(), LockFile::TryResult::HeldElsewhere);
  first.reset();
  EXPECT_EQ(second.TryLock(), LockFile::TryResult::Locked);
}

TEST(LockFile, NewFileGetsItsModeWhateverTheUmask) {
  TempDir tmp;
  // Under this umask a plain create with 0644 would end as 0600, so the mode has to be set apart
  // from the creation. The umask applies to the whole process and is put back before an assertion
  // can leave the test.
  const mode_t old = ::umask(077);
  LockFile lock = LockFile::Open(tmp / "shared.lock", 0644);
  ::umask(old);
  ASSERT_TRUE(lock.IsOpen());
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "shared.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(LockFile, RefusesLinksAndOtherKindsOfFile) {
  TempDir tmp;
  fs::create_symlink(tmp / "elsewhere", tmp / "link.lock");
  fs::create_directory(tmp / "dir.lock");
  EXPECT_FALSE(LockFile::Open(tmp / "link.lock", 0600).IsOpen());
  // The link points at a name that does not exist. An open that followed it would have created
  // that file.
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
  EXPECT_FALSE(LockFile::Open(tmp / "dir.lock", 0600).IsOpen());
  EXPECT_FALSE(LockFile::Open(tmp / "missing/x.lock", 0600).IsOpen());
}

TEST(LockFile, StartedProgramsDoNotInheritTheLock) {
  TempDir tmp;
  const std::string path = tmp / "x.lock";
  auto lock = std::make_unique<LockFile>(LockFile::Open(path, 0600));
  ASSERT_EQ(lock->TryLock(), LockFile::TryResult::Locked);
  // A program started while the lock is held keeps running after this owner lets go.
  ChildProcess child({INSTANCE_PROBE, "hold"});
  ASSERT_TRUE(child.Started());
  lock.reset();
  // An inherited descriptor would keep the lock alive here, since it lasts until the last copy is
  // closed. The probe was given no paths, so it holds no lock of its own and just waits.
  EXPECT_EQ(LockFile::Open(path, 0600).TryLock(), LockFile::TryResult::Locked);
  EXPECT_TRUE(child.Running());
}

TEST(SessionLockDirectory, RuntimeDirectoryOrOwnPrivateDirectory) {
  TempDir tmp;
  const std::string own = tmp / ("velmorant-" + std::to_string(::geteuid()));
  EXPECT_EQ(SessionLockDirectory("/run/user/1000", tmp.path()), "/run/user/1000");
  EXPECT_FALSE(fs::exists(own));
  // A null, empty or relative runtime directory leads to the private one. It is removed before
  // each round, so each value has to create it afresh with mode 0700.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    fs::remove_all(own);
    EXPECT_EQ(SessionLockDirectory(unusable, tmp.path()), own);
    struct stat st {};
    // lstat looks at the name itself, so a link to a directory would not pass for a directory.
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  EXPECT_EQ(SessionLockDirectory(nullptr, tmp.path()), own) << "an existing one is reused";
}

TEST(SessionLockDirectory, RefusesADirectoryThatIsNotTheUsersAlone) {
  const struct {
    const char* what;
    void (*prepare)(const std::string& own, const std::string& tmp);
  } cases[] = {
      {"symbolic link",
       [](const std::string& own, const std::string& tmp) {
         fs::create_directory(tmp + "/target");
         fs::create_directory_symlink(tmp + "/target", own);
       }},
      {"regular file",
       [](const std::string& own, const std::string&) { velmorant::testing::WriteText(own, ""); }},
      {"writable by others",
       [](const std::string& own, const std::string&) {
         fs::create_directory(own);
         ::chmod(own.c_str(), 0777);
       }},
      {"another user's",
       [](const std::string& own, const std::string&) {
         fs::create_directory(own);
         ::chmod(own.c_str(), 0700);
         // Only a privileged user can give a directory away. For others chown fails, the directory
         // is removed again, and the loop below skips the case instead of testing a directory that
         // is the user's own.
         if (::chown(own.c_str(), ::geteuid() == 0 ? 65534 : 0, ::getegid()) != 0) fs::remove(own);
       }},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string own = tmp / ("velmorant-" + std::to_string(::geteuid()));
    c.prepare(own, tmp.path());
    // symlink_status checks the name itself and not what a link points to.
    if (!fs::exists(fs::symlink_status(own))) continue;  // could not give it away
    EXPECT_EQ(SessionLockDirectory(nullptr, tmp.path()), "") << c.what;
  }
}

TEST(SingleInstance, LockPathsFollowDirectoryAndSession) {
  TempDir tmp;
  const InstanceLockPaths a = InstanceLockPathsFor("/opt/one", tmp.path().c_str());
  const InstanceLockPaths b = InstanceLockPathsFor("/opt/two", tmp.path().c_str());
  EXPECT_NE(a.directory, b.directory);
  // The directory lock follows the client's directory and the session lock the session, so clients
  // from two directories still meet at one session file.
  EXPECT_EQ(DirectoryOf(a.directory), "/opt/one");
  EXPECT_EQ(a.session, b.session);
  EXPECT_EQ(DirectoryOf(a.session), tmp.path());
}

TEST(SingleInstance, RefusedOnlyWhereAnotherProcessHoldsTheLock) {
  TempDir tmp;
  fs::create_directories(tmp / "client");
  fs::create_directories(tmp / "session");
  const InstanceLockPaths paths = InstanceLockPathsFor(tmp / "client", (tmp / "session").c_str());
  {
    // At the end of each block the SingleInstance goes first and the holder after it. Both locks
    // are then free again, which the next holder needs to report "locked".
    auto holder = HoldLocks(tmp, {paths.directory});
    SingleInstance second(paths);
    EXPECT_FALSE(second.TestDirectory());
    EXPECT_TRUE(second.TestSession());
    EXPECT_TRUE(second.HoldsSessionLock());
  }
  {
    auto holder = HoldLocks(tmp, {paths.session});
    SingleInstance second(paths);
    EXPECT_TRUE(second.TestDirectory());
    EXPECT_FALSE(second.TestSession());
  }
  SingleInstance alone(paths);
  EXPECT_TRUE(alone.TestDirectory());
  EXPECT_TRUE(alone.TestSession());
  EXPECT_TRUE(alone.HoldsDirectoryLock());
  EXPECT_TRUE(alone.HoldsSessionLock());
}

TEST(SingleInstance, UnavailableLocksLetStartUpGoOn) {
  TempDir tmp;
  SingleInstance instance(InstanceLockPaths{tmp / "missing/.lock", ""});
  // The directory lock cannot be opened because its parent is missing, yet the test passes. True
  // therefore means that no other holder was found, not that the lock is held. HoldsDirectoryLock
  // tells the two apart.
  EXPECT_TRUE(instance.TestDirectory());
  EXPECT_TRUE(instance.TestSession());
  EXPECT_FALSE(instance.HoldsDirectoryLock());
}

TEST(SingleInstance, SuccessorTakesBothLocksOnceThePredecessorEnds) {
  TempDir tmp;
  fs::create_directories(tmp / "client");
  fs::create_directories(tmp / "session");
  const InstanceLockPaths paths = InstanceLockPathsFor(tmp / "client", (tmp / "session").c_str());
  auto predecessor = HoldLocks(tmp, {paths.directory, paths.session});

  SingleInstance successor(paths);
  // The call returns while the predecessor still holds both files, and the waiting goes on in the
  // background. The locks later change hands without another call, so the state has to be polled.
  successor.AcquireWhenFree();
  EXPECT_FALSE(successor.HoldsDirectoryLock());
  EXPECT_FALSE(successor.HoldsSessionLock());

  predecessor.reset();  // killed: the kernel drops its locks
  EXPECT_TRUE(Eventually(
      [&] { return successor.HoldsDirectoryLock() && successor.HoldsSessionLock(); }, seconds(20)));
  SingleInstance third(paths);
  EXPECT_FALSE(third.TestDirectory());
  EXPECT_FALSE(third.TestSession());
}

TEST(SingleInstance, EndsPromptlyWhileStillWaiting) {
  TempDir tmp;
  const std::string lock = tmp / "held.lock";
  auto holder = HoldLocks(tmp, {lock});
  auto waiting = std::make_unique<SingleInstance>(InstanceLockPaths{lock, ""});
  waiting->AcquireWhenFree();
  waiting.reset();  // must not wait for the holder
  // A holder that still runs shows that the destructor ended the wait by itself and not because
  // the lock came free.
  EXPECT_TRUE(holder->Running());
}

}  // namespace
