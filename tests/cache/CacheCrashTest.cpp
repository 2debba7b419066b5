/*
 * Kills a process in the middle of saving the cache, fifty times, and checks after each kill that
 * the file holds one whole save. The child writes numbered generations without end; a generation's
 * number fixes its record count, IDs, progress and states, so the parent can tell from the first
 * record what the rest must be. The file left by one round is what the next child starts to
 * replace.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "CacheTestSupport.h"
#include "cache/CacheOperations.h"

using namespace velmorant;
using namespace velmorant::testing;

namespace {

// Generation g of the cache: 5 + g % 23 records "g<g>-<i>", each with Current = g.
int RecordsOf(std::int64_t generation) {
  // Generation 1000 has 5 + 11 = 16 records and 1001 has 17, so a mixture of neighbours already
  // fails by count; the 5 keeps a save from being empty.
  return 5 + static_cast<int>(generation % 23);
}

std::string IdOf(std::int64_t generation, int i) {
  return "g" + std::to_string(generation) + "-" + std::to_string(i);
}

void BuildGeneration(std::int64_t generation) {
  while (true) {
    FinishedWorkUnit any{};
    {
      std::lock_guard lock(Client().CacheMutex);
      if (Client().WorkUnitCache.count == 0) break;
      // The ID is copied under the lock and SaveWU called after its release; state 3 then removes
      // that record, until none is left.
      std::memcpy(any.ID, Client().WorkUnitCache.slots[0].ID, sizeof any.ID);
    }
    SaveWU(any.ID, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3);
  }
  for (int i = 0; i < RecordsOf(generation); ++i) {
    const std::string id = IdOf(generation, i);
    AddWU(id.c_str(), 1, 0, generation, 1000000, 0, 0, 0, 0, 0, "2024-03-06 09:07:01");
    if (i % 2 == 1) SaveWU(id.c_str(), 1, 0, generation, 1000000, i, i, i, i, i, WU_FINISHED);
  }
}

[[noreturn]] void SaveForever(std::int64_t firstGeneration) {
  for (std::int64_t g = firstGeneration;; ++g) {
    BuildGeneration(g);
    // _exit leaves without running the exit handlers and buffers inherited from the parent. The
    // parent sees a normal exit and not a signal, and so notices the failed save.
    if (SaveCache() != 0) ::_exit(3);
  }
}

// The file must hold exactly one generation, whole.
void ExpectOneCompleteSave(const std::string& path, const std::string& where) {
  // Clears the table this process holds, so what is checked below comes from the file alone.
  ResetClientStateForTests();
  Client().CachePath.Set(Utf8ToUtf16(path));
  ASSERT_EQ(LoadCache(), 0) << where;
  const int count = Count();
  ASSERT_GT(count, 0) << where;
  const std::int64_t generation = SlotAt(0).Current;
  ASSERT_EQ(count, RecordsOf(generation)) << where << " generation " << generation;
  for (int i = 0; i < count; ++i) {
    const WorkUnit w = SlotAt(i);
    EXPECT_EQ(std::string(w.ID), IdOf(generation, i)) << where;
    EXPECT_EQ(w.Current, generation) << where;
    EXPECT_EQ(w.State, i % 2 == 1 ? WU_FINISHED : WU_UNFINISHED) << where;
  }
}

class CacheCrashTest : public CacheTest {};

}  // namespace

TEST_F(CacheCrashTest, KilledSaverAlwaysLeavesOneCompleteSave) {
  BuildGeneration(0);
  ASSERT_EQ(SaveCache(), 0);
  const std::string path = cacheFile_.string();
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayMicros(0, 30000);
  for (int kill = 0; kill < 50; ++kill) {
    const std::string where = "kill " + std::to_string(kill) + " seed " + std::to_string(seed);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Kill 0 starts at generation 1000 and kill 1 at 2000, so the rounds use different numbers as
    // long as a child stays below a thousand saves.
    if (child == 0) SaveForever(1000 * (kill + 1));
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << where << " saver ended by itself: " << status;
    ExpectOneCompleteSave(path, where);
  }
}
