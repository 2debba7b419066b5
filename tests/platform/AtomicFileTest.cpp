/*
 * Checks WriteFileAtomically() and RemoveStaleTemporaries() on real files. Each test works in its
 * own directory under the system's temporary one, with the process id in its name so that parallel
 * runs stay apart. File contents, modes and leftover names are then read back directly from the
 * file system.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"

using namespace velmorant;
namespace fs = std::filesystem;

namespace {
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(AtomicFile, ReplacesContentCreatesWithModeAndLeavesNoTemporaries) {
  fs::path dir = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "config.ini";
  ASSERT_TRUE(WriteFileAtomically(file, "first\n", 0600));
  EXPECT_EQ(ReadAll(file), "first\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(WriteFileAtomically(file, "second\n", 0644));
  EXPECT_EQ(ReadAll(file), "second\n");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // an existing file keeps its mode
  // One entry means the file alone; a temporary left by either write would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

TEST(AtomicFile, FailureLeavesTheOldFileWhole) {
  fs::path dir = fs::temp_directory_path() / ("atomic-ro-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "cache.txt";
  ASSERT_TRUE(WriteFileAtomically(file, "kept\n"));
  // Without write permission on the directory no new name can be made in it, while the file stays
  // readable.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  bool wrote = WriteFileAtomically(file, "lost\n");
  // Restored before any check, so that remove_all() can clean up later.
  fs::permissions(dir, fs::perms::owner_all);
  if (::geteuid() != 0) {
    EXPECT_FALSE(wrote);  // root ignores directory permissions
  }
  // Run as root the write may succeed, and then the old text is rightly gone.
  if (!wrote) {
    EXPECT_EQ(ReadAll(file), "kept\n");
  }
  EXPECT_FALSE(WriteFileAtomically((dir / "missing" / "x").string(), "x"));
  fs::remove_all(dir);
}

TEST(AtomicFile, StaleTemporariesOfAKilledWriterAreRemovedFreshOnesKept) {
  fs::path dir = fs::temp_directory_path() / ("atomic-stale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "cache.txt";
  ASSERT_TRUE(WriteFileAtomically(file, "whole\n"));
  // Only a six-character suffix after this file's own name counts as its temporary; the last two
  // names each break one part of that.
  for (const char* name : {"cache.txt.tmp.AAAAAA", "cache.txt.tmp.BBBBBB", "config.ini.tmp.CCCCCC",
                           "cache.txt.tmp.toolong1"})
    std::ofstream(dir / name) << "partial";
  fs::last_write_time(dir / "cache.txt.tmp.AAAAAA",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(RemoveStaleTemporaries(file.string(), 60), 1);
  EXPECT_FALSE(fs::exists(dir / "cache.txt.tmp.AAAAAA"));
  EXPECT_TRUE(fs::exists(dir / "cache.txt.tmp.BBBBBB"));   // may belong to a running save
  EXPECT_TRUE(fs::exists(dir / "config.ini.tmp.CCCCCC"));  // another file's
  EXPECT_TRUE(fs::exists(dir / "cache.txt.tmp.toolong1"));
  // With an age limit of 0 the fresh BBBBBB goes too; the other two names still do not match, so
  // the count is 1.
  EXPECT_EQ(RemoveStaleTemporaries(file.string(), 0), 1);
  EXPECT_EQ(ReadAll(file), "whole\n");
  fs::remove_all(dir);
}
