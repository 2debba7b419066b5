// The client directory runs out of space while the client saves: cache.txt and
// config.ini always hold a complete earlier save, the client keeps running, and once
// there is room again every result still reaches the server.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fault/FaultHarness.h"
#include "platform/IniFile.h"

namespace velmorant::fault {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A small tmpfs mounted for the test (root only), unmounted again.
class SmallFilesystem {
 public:
  SmallFilesystem(const std::string& dir, std::uintmax_t bytes) : dir_(dir) {
    fs::create_directories(dir_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    error_ = mounted_ ? 0 : errno;
  }
  ~SmallFilesystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  int error_ = 0;
};

// Writes `path` until the file system refuses another byte.
void FillUp(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::vector<char> block(64 * 1024, 'x');
  for (std::size_t size = block.size(); size > 0; size /= 2)
    while (std::fwrite(block.data(), 1, size, f) == size) {
    }
  std::fclose(f);
}

// config.ini holds one whole save: every section and key that a save writes.
std::string ConfigProblems(const std::string& path, const Account& account) {
  IniFile ini;
  if (!ini.Load(path)) return "config.ini cannot be read";
  std::string problems;
  const std::u16string missing = u"\u0001";
  auto need = [&](const std::u16string& section, std::u16string_view key) {
    if (ini.GetString(section, key, missing) == missing)
      problems += "no " + std::string(section.begin(), section.end()) + "/" +
                  std::string(key.begin(), key.end()) + "; ";
  };
  for (auto key :
       {u"Server", u"URL_AddUser", u"URL_Upload", u"URL_Download", u"Cache_High", u"Cache_Low",
        u"Upload_Retry", u"Download_Retry", u"Language", u"Ballon", u"Autorun", u"CanDownload"})
    need(u"System", key);
  for (auto key : {u"Name", u"Password", u"Email", u"Credit", u"UploadNumber", u"DownloadNumber",
                   u"CacheNumber"})
    need(u"User", key);
  for (char16_t n = u'0'; n <= u'7'; ++n)
    for (auto key : {u"Init", u"Enable", u"Affinity"}) need(std::u16string(u"P") + n, key);
  const std::u16string name(account.name.begin(), account.name.end());
  if (ini.GetString(u"User", u"Name", u"") != name) problems += "the user name is gone; ";
  return problems;
}

std::uintmax_t ClientFilesSize() {
  std::uintmax_t total = 0;
  for (const char* name : {"Velmorant GUI", "Velmorant Core", "language.ini", "country.ini"})
    total += fs::file_size(std::string(VELMORANT_BIN_DIR) + "/" + name);
  return total;
}

TEST(DiskFull, SavesFailWithoutDamageAndTheClientCarriesOn) {
  BecomeSubreaper();
  TempDir root;
  // The executables, plus a little room for the client's own files.
  SmallFilesystem disk(root / "client", ClientFilesSize() + 2 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk.error());

  Computation run;
  run.param = 0;
  run.units = 16;
  run.width = 2000000000;
  run.start = 1000000000;
  run.expireSeconds = 600;
  ServerProcess server(root.path(), run);
  const Account account{"fulldisk", "pw12345"};
  ASSERT_TRUE(RegisterUser(server.port(), account.name, account.password));
  ClientDirectory dir(root / "client", server.address(), account);
  StoreView store(server.database());

  ClientProcess client(dir, root / "session", root / "client.out");
  ASSERT_TRUE(WaitFor([&] { return store.DoneCount() >= 2; }, 40s))
      << ReadFile(root / "client.out") << dir.Diagnostics();

  // Full: every save from now on fails for want of space. What is on disk must stay a
  // complete earlier save the whole time.
  FillUp(dir / "filler");
  const std::string cacheAtFull = ReadFile(dir / "cache.txt");
  int checks = 0;
  const auto fullUntil = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < fullUntil) {
    ASSERT_TRUE(client.Alive()) << ReadFile(root / "client.out");
    const CacheContent cache = ReadCacheFile(dir / "cache.txt");
    ASSERT_TRUE(cache.ok) << ReadFile(dir / "cache.txt");
    ASSERT_EQ(ConfigProblems(dir / "config.ini", account), "");
    ++checks;
    std::this_thread::sleep_for(100ms);
  }
  // Units finished meanwhile could not be saved, so the file is the one from before,
  // unless every unit was computed and uploaded meanwhile: the save of an empty table
  // needs no room and succeeds.
  const std::string cacheAfterFull = ReadFile(dir / "cache.txt");
  if (!cacheAfterFull.empty()) {
    EXPECT_EQ(cacheAfterFull, cacheAtFull);
  } else {
    EXPECT_EQ(store.DoneCount(), run.units) << "an empty cache.txt while units were still due";
  }

  // Room again: the client saves and uploads as before.
  fs::remove(dir / "filler");
  EXPECT_TRUE(WaitFor([&] { return store.DoneCount() == run.units; }, 60s, 200ms))
      << store.DoneCount() << " of " << run.units << " done\n"
      << dir.Diagnostics();
  EXPECT_TRUE(client.Alive());
  EXPECT_TRUE(WaitFor([&] { return ReadCacheFile(dir / "cache.txt").records.empty(); }, 10s))
      << ReadFile(dir / "cache.txt");
  client.Kill();
  server.Stop();
  EXPECT_TRUE(ReadCacheFile(dir / "cache.txt").ok);
  EXPECT_EQ(ConfigProblems(dir / "config.ini", account), "");
  EXPECT_EQ(CheckEverythingUploadedOnce(store, run), "");
  std::printf("disk full for 10 s: %d checks of cache.txt and config.ini, all whole\n", checks);
}

}  // namespace
}  // namespace velmorant::fault
