/*
 * Lets a download thread, three processor threads, an upload thread and a checking thread work on
 * the shared cache at once until 300 work units have passed through it. Units are added, assigned,
 * checkpointed, finished, fetched and removed through the cache operations, while a separate
 * ledger keeps what the threads believe, so a lost checkpoint or a double assignment shows up as a
 * contradiction. Threads only note faults; the main thread turns them into test failures after
 * joining them all. The upload thread sets done when the last unit is gone, which ends the others.
 */
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CacheOperations.h"

using namespace velmorant;
using namespace velmorant::testing;

namespace {

constexpr int kUnits = 300;
constexpr int kProcessors = 3;

// What the test threads know, kept apart from the cache and under its own lock.
struct Ledger {
  std::mutex mutex;
  std::set<std::string> computing;               // IDs some processor holds now
  std::map<std::string, std::int64_t> progress;  // last stored Current of each ID
  std::set<std::string> uploaded;
  std::vector<std::string> faults;

  // Takes the mutex itself, so code that already holds it must append to faults directly;
  // std::mutex cannot be locked twice by one thread.
  void Fault(std::string what) {
    std::lock_guard lock(mutex);
    faults.push_back(std::move(what));
  }
};

// The table's invariants, checked under CacheMutex.
std::string CheckTable() {
  std::lock_guard lock(Client().CacheMutex);
  const WorkUnitCache& cache = Client().WorkUnitCache;
  if (cache.count < 0 || cache.count > kCacheSlots) return "count out of range";
  std::set<std::string> ids;
  for (int i = 0; i < cache.count; ++i) {
    const WorkUnit& w = cache.slots[i];
    if (!VerifyRecord(w)) return "record fails its check";
    if (w.State != WU_UNFINISHED && w.State != WU_FINISHED) return "record without state";
    if (!ids.insert(w.ID).second) return std::string("duplicate ") + w.ID;
  }
  // Records must lie without gaps from slot 0, so everything from count onwards has to be empty.
  for (int i = cache.count; i < kCacheSlots; ++i) {
    if (cache.slots[i].State != WU_EMPTY) return "slot beyond count holds a record";
  }
  return "";
}

class CacheConcurrencyTest : public CacheTest {};

}  // namespace

TEST_F(CacheConcurrencyTest, ThreadsKeepTheTableWhole) {
  Client().DeviceInfo.ProcessorCount = kProcessors + 1;
  Ledger ledger;
  std::atomic<bool> done{false};
  std::atomic<int> uploadedCount{0};
  std::vector<std::thread> threads;

  threads.emplace_back([&] {  // download thread
    // The header does not advance k: a round that finds enough unfinished units only yields and
    // comes back for the same unit.
    for (int k = 0; k < kUnits && !done;) {
      if (CountUnfinishedWU() >= 8) {
        std::this_thread::yield();
        continue;
      }
      const std::string id = "wu-" + std::to_string(k);
      const int result =
          AddWU(id.c_str(), 3, k * 100, k * 100, k * 100 + 90, 0, 0, 0, 0, 0, "2024-03-06 1:2:3");
      if (result != 0) ledger.Fault("AddWU " + id + " gave " + std::to_string(result));
      ++k;
      if (k % 10 == 0) SaveCache();
    }
  });

  for (int p = 0; p < kProcessors; ++p) {
    threads.emplace_back([&, p] {  // one processor page with its receiving thread
      ProcessorRuntime& runtime = Client().ProcessorRuntime[p];
      runtime.State = Ready;
      for (int round = 0; !done; ++round) {
        // A non-zero result means there was no unit to take; otherwise the unit's values are in
        // this processor's runtime entry.
        if (AssignWU(p) != 0) {
          std::this_thread::yield();
          continue;
        }
        const std::string id = runtime.ID.Get();
        const WorkUnitValues v = runtime.Values();
        {
          std::lock_guard lock(ledger.mutex);
          if (!ledger.computing.insert(id).second) {
            ledger.faults.push_back(id + " given to two processors");
          }
          auto stored = ledger.progress.find(id);
          // A unit never checkpointed starts at From. Unit wu-5 starts at 500, and if its slave
          // dies after two checkpoints the next processor must receive 502.
          const std::int64_t expected = stored == ledger.progress.end() ? v.From : stored->second;
          if (v.Current != expected) ledger.faults.push_back(id + " lost a checkpoint");
        }
        std::int64_t current = v.Current;
        for (int checkpoint = 0; checkpoint < 2; ++checkpoint) {
          ++current;
          if (SaveWU(id.c_str(), v.Param, v.From, current, v.To, 1, 2, 3, current, current,
                     WU_UNFINISHED) != 0) {
            ledger.Fault("checkpoint of " + id + " refused");
          }
          // Taken only after SaveWU has returned, so the test's own lock does not put the cache
          // calls in sequence and hide a race.
          std::lock_guard lock(ledger.mutex);
          ledger.progress[id] = current;
        }
        // Every fourth slave dies before it finishes; its work unit is taken again.
        const bool dies = (round + p) % 4 == 0;
        // Stores Current equal to To and the results 7, 8, 9, which the upload thread looks for.
        // Adding p spreads the deaths: processor 0 dies in rounds 0 and 4, processor 1 in rounds 3
        // and 7.
        if (!dies && SaveWU(id.c_str(), v.Param, v.From, v.To, v.To, 7, 8, 9, current, current,
                            WU_FINISHED) != 0) {
          ledger.Fault("finish of " + id + " refused");
        }
        {
          std::lock_guard lock(ledger.mutex);
          // Comes before the state returns to Ready; if the unit were handed out again while its
          // ID was still listed, that would look like a double assignment.
          ledger.computing.erase(id);
        }
        runtime.State = Ready;
        if (!dies) SaveCache();
      }
    });
  }

  threads.emplace_back([&] {  // upload thread
    while (uploadedCount < kUnits) {
      FinishedWorkUnit unit{};
      // Fetching leaves the record in the table; the SaveWU call with state 3 below takes it out,
      // and for that only the ID matters.
      if (GetFinishedWUfromlocal(unit) != 0) {
        std::this_thread::yield();
        continue;
      }
      if (unit.High != 7 || unit.Current != unit.To)
        ledger.Fault(std::string("result of ") + unit.ID);
      if (SaveWU(unit.ID, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3) != 0) {
        ledger.Fault(std::string("removal of ") + unit.ID + " refused");
      }
      {
        std::lock_guard lock(ledger.mutex);
        if (!ledger.uploaded.insert(unit.ID).second) {
          ledger.faults.push_back(std::string(unit.ID) + " uploaded twice");
        }
      }
      if (++uploadedCount % 10 == 0) SaveCache();
    }
    done = true;
  });

  threads.emplace_back([&] {  // user page: counts, checks and saves meanwhile
    while (!done) {
      const int unfinished = CountUnfinishedWU();
      if (unfinished < 0 || unfinished > kCacheSlots) ledger.Fault("unfinished count");
      if (std::string fault = CheckTable(); !fault.empty()) ledger.Fault(fault);
      if (SaveCache() != 0) ledger.Fault("save failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  // A stuck run ends the threads rather than hanging the suite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Tells whether the upload thread had finished and, in the same step, sets the flag that lets
  // the waiting loops end after a timeout.
  const bool finished = done.exchange(true);
  for (std::thread& t : threads) t.join();

  ASSERT_TRUE(finished) << "only " << uploadedCount << " of " << kUnits << " uploaded";
  // Read without the lock, since the threads have been joined and nobody else can touch the
  // ledger.
  for (const std::string& fault : ledger.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(ledger.uploaded.size(), static_cast<std::size_t>(kUnits));
  EXPECT_EQ(CheckTable(), "");
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(CountUnfinishedWU(), 0);
  ASSERT_EQ(SaveCache(), 0);
  EXPECT_EQ(ReadFile(cacheFile_), "");
}
