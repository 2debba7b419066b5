/*
 * Checks how a program finds the directory that holds its file: first the plain text cut, then the
 * path of this running test, then the probe started as a process in three ways. Neither the
 * working directory nor a link used for the start may change the answer.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ChildProcess.h"
#include "TempDir.h"
#include "platform/ExePath.h"

using namespace velmorant;
using velmorant::testing::ChildProcess;
using velmorant::testing::ReadText;
using velmorant::testing::TempDir;

namespace fs = std::filesystem;

namespace {

// A file directly under the root gives the same empty text as a path without a slash, so callers
// cannot tell the two apart.
TEST(ExePath, DirectoryIsCutAtTheLastSlash) {
  const struct {
    const char* path;
    const char* directory;
  } cases[] = {
      {"/opt/velmorant/Velmorant GUI", "/opt/velmorant"},
      {"/home/a b/c d/Velmorant GUI", "/home/a b/c d"},
      {"/Velmorant GUI", ""},
      {"/opt/dir/", "/opt/dir"},
      {"Velmorant GUI", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
}

TEST(ExePath, NamesTheRunningExecutable) {
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  // This compares the files themselves, so two spellings of one path still match.
  EXPECT_TRUE(fs::equivalent(path, INSTANCE_PROBE_DIR "/" + fs::path(path).filename().string()));
  EXPECT_EQ(ExecutableDirectory(), DirectoryOf(path));
}

// However the program is started, its directory is the one that holds its file.
TEST(ExePath, RealProcessFindsItsOwnDirectory) {
  TempDir tmp;
  const std::string home = tmp / "dir with blanks";
  const std::string links = tmp / "links";
  fs::create_directories(home);
  fs::create_directories(links);
  fs::copy_file(INSTANCE_PROBE, home + "/probe");
  fs::create_symlink(home + "/probe", links + "/probe link");

  const struct {
    const char* how;
    std::string program;
    std::string cwd;
  } cases[] = {
      {"absolute path", home + "/probe", tmp.path()},
      {"relative path", "./probe", home},
      {"through a symbolic link", links + "/probe link", links},
  };
  for (const auto& c : cases) {
    const std::string out = tmp / "out";
    // The cases share one output file, so an earlier answer must not be left to pass for this one.
    fs::remove(out);
    ChildProcess probe({c.program, "exepath"}, out, c.cwd);
    ASSERT_TRUE(probe.Started()) << c.how;
    ASSERT_EQ(probe.WaitFor(std::chrono::seconds(20)), 0) << c.how;
    EXPECT_EQ(ReadText(out), home + "\n") << c.how;
  }
}

}  // namespace
