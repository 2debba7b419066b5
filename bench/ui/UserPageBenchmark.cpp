// What one refresh of the user page costs the thread that asks for it: the cache count
// under CacheMutex, the fields, and config.ini replaced atomically (with its flush to
// disk). The upload and download threads wait for it on every pass. Also the price of
// the change-user dialog's checks on OK.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "state/ClientState.h"
#include "cache/CacheOperations.h"
#include "platform/TextCodec.h"
#include "settings/SettingsStore.h"
#include "ui/CMainDlg.h"
#include "ui/CPage_User.h"
#include "ui/CSheet.h"
#include "ui/Cdlgchangeuser.h"

namespace velmorant {
namespace {

// A client directory of its own, with config.ini and private XDG folders.
class BenchClient {
 public:
  BenchClient() {
    std::string pattern = "/tmp/vm-bench-user-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/xdg");
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/xdg").c_str(), 1);
    ResetClientStateForTests();
    Client().exepath.Set(Utf8ToUtf16(dir_));
    Client().CachePath.Set(Utf8ToUtf16(dir_ + "/cache.txt"));
    Client().DeviceInfo.ProcessorCount = 2;
    std::ofstream(dir_ + "/config.ini") << "[System]\nAutorun=0\n[User]\nName=alice\n";
    LoadSettings();
  }
  ~BenchClient() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_;
};

void BM_UserPageRefresh(benchmark::State& state) {
  BenchClient client;
  const int unfinished = static_cast<int>(state.range(0));
  for (int i = 0; i < unfinished; ++i) {
    const std::string id = "wu-" + std::to_string(i);
    AddWU(id.c_str(), 1, 10 * i, 10 * i, 10 * i + 10, 0, 0, 0, 0, 0, "2030-01-01 00:00:00");
  }
  InstallUserPage();
  {
    MainWindowOptions options;
    options.serverThreads = MainWindowOptions::ServerThreads::None;
    options.trayAvailable = true;
    CMainDlg window(options);
    UserPageBase* page = window.Sheet().UserPage();
    page->EnsureInitialised();
    for (auto _ : state) page->OnRefreshUser();
    if (Client().CacheNumber.load() != unfinished) state.SkipWithError("wrong count");
  }
  SetUserPageFactory({});
}
BENCHMARK(BM_UserPageRefresh)->Arg(0)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_ChangeUserChecks(benchmark::State& state) {
  const std::u16string name = u"volunteer-42";
  const std::u16string password = u"correct-horse";
  for (auto _ : state) {
    benchmark::DoNotOptimize(Cdlgchangeuser::FirstRefusal(true, name, password, password));
  }
}
BENCHMARK(BM_ChangeUserChecks);

}  // namespace
}  // namespace velmorant
