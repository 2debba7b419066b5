// Loads arbitrary bytes as cache.txt and checks what the table then holds: only whole,
// verified records, nothing beyond a field, and a text form that loads back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "state/ClientState.h"
#include "cache/CacheFile.h"

using namespace velmorant;

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "cache loader check failed: %s\n", what);
    std::abort();
  }
}

// memchr looks at no more than size bytes, so a field without a NUL is reported instead of being
// read past its end.
bool Terminated(const char* field, std::size_t size) {
  return std::memchr(field, '\0', size) != nullptr;
}

bool HasWhiteSpace(const char* text) {
  for (; *text != '\0'; ++text) {
    // The loop ends at the NUL, so strchr is not asked for '\0', which it would find at the end of
    // its set.
    if (std::strchr(" \t\n\r\v\f", *text) != nullptr) return true;
  }
  return false;
}

// The first blank divides the text: "2030-01-01 00:00:00" passes, while a leading, trailing or
// second blank fails.
bool IsTwoWords(const char* date) {
  const char* blank = std::strchr(date, ' ');
  return blank != nullptr && blank != date && blank[1] != '\0' && !HasWhiteSpace(blank + 1) &&
         std::strchr(date, '\t') == nullptr && std::strchr(date, '\n') == nullptr &&
         std::strchr(date, '\r') == nullptr;
}

// Text fields are compared up to their NUL, so leftover bytes behind it do not count as a
// difference.
bool SameRecord(const WorkUnit& a, const WorkUnit& b) {
  return std::strcmp(a.ID, b.ID) == 0 && a.Param == b.Param && a.From == b.From &&
         a.Current == b.Current && a.To == b.To && a.High == b.High && a.Mid == b.Mid &&
         a.Low == b.Low && a.RecordChecksum == b.RecordChecksum && a.Opn == b.Opn &&
         a.CpuTime == b.CpuTime && std::strcmp(a.DownloadDate, b.DownloadDate) == 0 &&
         std::strcmp(a.ExpireDate, b.ExpireDate) == 0 && a.Priority == b.Priority &&
         a.State == b.State;
}

// Both objects outlive a run and are reused; just the first `kept` entries of the array belong to
// the current input.
WorkUnit expected[kCacheSlots];
std::string text;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int result = LoadCacheText(reinterpret_cast<const char*>(data), size);
  Require(result == 0 || result == 2, "result is 0 or 2");

  int kept = 0;
  {
    ClientState& client = Client();
    // The lock covers the reading of the table and ends with this block, before the text is
    // formatted and loaded again.
    std::lock_guard lock(client.CacheMutex);
    const WorkUnitCache& cache = client.WorkUnitCache;
    Require(cache.count >= 0 && cache.count <= kCacheSlots, "count within the table");
    Require((result == 2) == (cache.count == kCacheSlots), "2 exactly when the table is full");
    for (int i = 0; i < cache.count; ++i) {
      const WorkUnit& r = cache.slots[i];
      // The three termination checks come first because the later ones read these fields as C
      // strings.
      Require(Terminated(r.ID, sizeof r.ID), "ID terminated within its field");
      Require(Terminated(r.DownloadDate, sizeof r.DownloadDate), "DownloadDate terminated");
      Require(Terminated(r.ExpireDate, sizeof r.ExpireDate), "ExpireDate terminated");
      Require(VerifyRecord(r), "every loaded record verifies");
      Require(r.ID[0] != '\0' && !HasWhiteSpace(r.ID), "ID is one word");
      Require(IsTwoWords(r.DownloadDate) && IsTwoWords(r.ExpireDate), "dates are two words");
      // Records in other states are expected to be left out of the saved text. With states
      // unfinished, empty, finished, entries 0 and 1 are filled and kept ends at 2. Since kept
      // cannot pass cache.count, the array cannot overflow.
      if (r.State == WU_UNFINISHED || r.State == WU_FINISHED) expected[kept++] = r;
    }
    for (int i = cache.count; i < kCacheSlots; ++i) {
      Require(cache.slots[i].State == WU_EMPTY, "slots beyond count are empty");
    }
  }

  // What would be saved loads back as the same records.
  FormatCacheText(text);
  const int again = LoadCacheText(text.data(), text.size());
  // A full table that held one record in another state leaves kept at kCacheSlots - 1, so 0 is
  // expected here even if the first load gave 2.
  Require(again == (kept == kCacheSlots ? 2 : 0), "the saved text loads");
  ClientState& client = Client();
  std::lock_guard lock(client.CacheMutex);
  const WorkUnitCache& cache = client.WorkUnitCache;
  Require(cache.count == kept, "every saved record loads back");
  for (int i = 0; i < kept; ++i) {
    // Comparing index by index also requires saving and loading to keep the order of the records.
    Require(SameRecord(cache.slots[i], expected[i]), "records load back unchanged");
  }
  return 0;
}
