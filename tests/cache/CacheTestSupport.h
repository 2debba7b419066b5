#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "state/ClientState.h"
#include "cache/CacheFile.h"
#include "platform/TextCodec.h"

namespace velmorant::testing {

// The values of one record as they stand in a line of cache.txt.
struct Record {
  std::string ID = "wu-1";
  std::int64_t Param = 2, From = 1000, Current = 1000, To = 2000, High = 0, Mid = 0, Low = 0;
  std::int64_t Opn = 0, CpuTime = 0;
  std::string DownloadDate = "2024-3-5 9:7:1";
  std::string ExpireDate = "2024-03-06 09:07:01";
  std::int32_t Priority = 128, State = 1;

  std::int64_t Checksum() const {
    return ComputeRecordChecksum(ID.c_str(), From, Current, To, High, Mid, Low, Opn, CpuTime,
                                 State);
  }
  // The writer's line, with its checksum off by `delta` (0: a line the client wrote).
  std::string Line(std::int64_t delta = 0) const {
    std::ostringstream s;
    s << ID << '\t' << Param << '\t' << From << '\t' << Current << '\t' << To << '\t' << High
      << '\t' << Mid << '\t' << Low << '\t'
      << static_cast<std::int64_t>(static_cast<std::uint64_t>(Checksum()) +
                                   static_cast<std::uint64_t>(delta))
      << '\t' << Opn << '\t' << CpuTime << '\t' << DownloadDate << '\t' << ExpireDate << '\t'
      << Priority << '\t' << State << '\n';
    return s.str();
  }
};

inline Record Unit(const std::string& id, std::int32_t state = 1, std::int32_t priority = 128) {
  Record r;
  r.ID = id;
  r.State = state;
  r.Priority = priority;
  return r;
}

// The record as a cache slot holds it, sealed with its checksum.
inline WorkUnit Sealed(const Record& r) {
  WorkUnit w{};
  std::snprintf(w.ID, sizeof w.ID, "%s", r.ID.c_str());
  w.Param = r.Param;
  w.From = r.From;
  w.Current = r.Current;
  w.To = r.To;
  w.High = r.High;
  w.Mid = r.Mid;
  w.Low = r.Low;
  w.Opn = r.Opn;
  w.CpuTime = r.CpuTime;
  std::snprintf(w.DownloadDate, sizeof w.DownloadDate, "%s", r.DownloadDate.c_str());
  std::snprintf(w.ExpireDate, sizeof w.ExpireDate, "%s", r.ExpireDate.c_str());
  w.Priority = r.Priority;
  w.State = r.State;
  w.RecordChecksum = r.Checksum();
  return w;
}

// Puts a sealed record straight into slot i (growing count to cover it).
inline void Place(int i, const Record& r) {
  std::lock_guard lock(Client().CacheMutex);
  Client().WorkUnitCache.slots[i] = Sealed(r);
  if (Client().WorkUnitCache.count <= i) Client().WorkUnitCache.count = i + 1;
}

// Changes a covered value of slot i without sealing it again: the record no longer verifies.
inline void Tamper(int i) {
  std::lock_guard lock(Client().CacheMutex);
  Client().WorkUnitCache.slots[i].Current += 1;
}

inline int Count() {
  std::lock_guard lock(Client().CacheMutex);
  return Client().WorkUnitCache.count;
}

inline std::string IdAt(int i) {
  std::lock_guard lock(Client().CacheMutex);
  return Client().WorkUnitCache.slots[i].ID;
}

inline WorkUnit SlotAt(int i) {
  std::lock_guard lock(Client().CacheMutex);
  return Client().WorkUnitCache.slots[i];
}

// IDs of slots 0..count-1, joined by blanks.
inline std::string Ids() {
  std::lock_guard lock(Client().CacheMutex);
  std::string ids;
  const WorkUnitCache& cache = Client().WorkUnitCache;
  for (int i = 0; i < cache.count; ++i) {
    if (i > 0) ids += ' ';
    ids += cache.slots[i].ID;
  }
  return ids;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every test starts from the zero client state, with cache.txt in a fresh directory.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetClientStateForTests();
    std::string pattern = (std::filesystem::temp_directory_path() / "vm-cache-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    cacheFile_ = dir_ / "cache.txt";
    Client().CachePath.Set(Utf8ToUtf16(cacheFile_.string()));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::filesystem::path cacheFile_;
};

}  // namespace velmorant::testing
