// Cost of the cache operations on a full table of 2000 records, and of writing (with the
// flush to disk) and reading cache.txt.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "state/ClientState.h"
#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "platform/TextCodec.h"

using namespace velmorant;
namespace fs = std::filesystem;

namespace {

enum class Layout {
  Oldest,      // all Unfinished at 128; the first seven computed by other processors
  Ascending,   // priorities rise, so every record is the best seen so far
  LastOneFree  // all Finished but the last
};

// Rebuilds the whole table from a reset client state, so no benchmark inherits records from
// another. AddWU creates each record and SaveWU then stores progress under the same id. Record 2,
// for example, spans 2000000 to 3000000 and is saved at 2004321.
void FillTable(Layout layout) {
  ResetClientStateForTests();
  Client().DeviceInfo.ProcessorCount = 8;
  for (int i = 0; i < kCacheSlots; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "wu-%09d", 100000000 + i);
    AddWU(id, 3, 1000000LL * i, 1000000LL * i, 1000000LL * (i + 1), 0, 0, 0, 0, 0,
          "2024-03-06 09:07:01");
    // With 2000 slots, indexes 0 to 1998 become Finished and only 1999 stays Unfinished.
    const bool finished = layout == Layout::LastOneFree && i + 1 < kCacheSlots;
    SaveWU(id, 3, 1000000LL * i, 1000000LL * i + 4321, 1000000LL * (i + 1), 1234567, -89, 987654321,
           4321, 56789012, finished ? WU_FINISHED : WU_UNFINISHED);
    if (layout == Layout::Ascending) {
      // The slots are written directly here, so the cache mutex is held for the write. It is taken
      // after AddWU and SaveWU have returned, not around them.
      std::lock_guard lock(Client().CacheMutex);
      Client().WorkUnitCache.slots[i].Priority = i;
    }
    // Processors 1 to 7 hold the records of the same index. Record 0 and processor 0 stay free,
    // and processor 0 is the one BM_AssignWU asks for.
    if (layout == Layout::Oldest && i >= 1 && i <= 7) {
      Client().ProcessorRuntime[i].ID.Set(id);
      Client().ProcessorRuntime[i].State = Processing;
    }
  }
}

// Owns one scratch directory and deletes it with its contents at scope end. Copying is disabled
// because two owners would remove the same directory.
class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "vm-cache-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name only after the
    // call succeeds.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDirectory() { fs::remove_all(path_); }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void BM_SaveCache(benchmark::State& state) {
  FillTable(Layout::Oldest);
  TempDirectory dir;
  // Set after FillTable, because that call resets the client state.
  Client().CachePath.Set(Utf8ToUtf16((dir.path() / "cache.txt").string()));
  for (auto _ : state) {
    if (SaveCache() != 0) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(dir.path() / "cache.txt")));
}
BENCHMARK(BM_SaveCache)->Unit(benchmark::kMillisecond);

void BM_FormatCacheText(benchmark::State& state) {
  FillTable(Layout::Oldest);
  // Declared outside the loop so that its buffer can be reused from pass to pass.
  std::string text;
  for (auto _ : state) {
    FormatCacheText(text);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FormatCacheText)->Unit(benchmark::kMicrosecond);

void BM_LoadCache(benchmark::State& state) {
  FillTable(Layout::Oldest);
  TempDirectory dir;
  Client().CachePath.Set(Utf8ToUtf16((dir.path() / "cache.txt").string()));
  // Writes the file that the loop reads, outside the timed part.
  SaveCache();
  for (auto _ : state) {
    if (LoadCache() != 2) state.SkipWithError("load did not stop at 2000 records");
  }
}
BENCHMARK(BM_LoadCache)->Unit(benchmark::kMicrosecond);

void BM_AssignWU(benchmark::State& state) {
  // The benchmark argument is the Layout value cast to an integer at registration.
  FillTable(static_cast<Layout>(state.range(0)));
  ProcessorRuntime& runtime = Client().ProcessorRuntime[0];
  for (auto _ : state) {
    if (AssignWU(0) != 0) state.SkipWithError("nothing assigned");
    // Puts processor 0 back to Ready so that the next pass can assign again; nothing else is
    // undone here.
    runtime.State = Ready;
  }
}
BENCHMARK(BM_AssignWU)
    ->Arg(static_cast<int>(Layout::Oldest))
    ->Arg(static_cast<int>(Layout::Ascending))
    ->Arg(static_cast<int>(Layout::LastOneFree))
    ->Unit(benchmark::kMicrosecond);

void BM_CountUnfinishedWU(benchmark::State& state) {
  FillTable(Layout::Oldest);
  for (auto _ : state) benchmark::DoNotOptimize(CountUnfinishedWU());
}
BENCHMARK(BM_CountUnfinishedWU)->Unit(benchmark::kMicrosecond);

void BM_AddWUIntoFullTable(benchmark::State& state) {
  FillTable(Layout::Oldest);
  for (auto _ : state) {
    // The id matches none of the generated wu-100000000 style ids, so the call is a new record and
    // not a duplicate. Any answer but ADDWU_NO_ROOM means the pass did not measure the full-table
    // case.
    if (AddWU("wu-new", 3, 0, 0, 1, 0, 0, 0, 0, 0, "2024-03-06 09:07:01") != ADDWU_NO_ROOM) {
      state.SkipWithError("table not full");
    }
  }
}
BENCHMARK(BM_AddWUIntoFullTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
