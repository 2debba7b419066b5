#include "cache/CacheFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "cache/CacheTextScanner.h"
#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"
#include "platform/UniqueFd.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

// Reads records until the text ends; a record counts only when all 17 items were read,
// each fits its field and its checksum verifies. Anything else leaves the slot to be
// used again by the next attempt, which starts where this one stopped.
int LoadRecords(CacheTextScanner& scanner, int& dropped) {
  ClientState& client = Client();
  std::lock_guard lock(client.CacheMutex);
  WorkUnitCache& cache = client.WorkUnitCache;
  cache.count = 0;
  dropped = 0;
  while (!scanner.AtEnd()) {
    WorkUnit& slot = cache.slots[cache.count];
    if (ReadCacheRecord(scanner, slot) == CacheTextScanner::Item::Read && VerifyRecord(slot)) {
      if (++cache.count == kCacheSlots) return 2;
    } else {
      ++dropped;
    }
  }
  for (int i = cache.count; i < kCacheSlots; ++i) {
    cache.slots[i].State = WU_EMPTY;
    cache.slots[i].ID[0] = '\0';
  }
  return 0;
}

// One line of the file, built in place: the longest possible line (an ID of 1023 bytes,
// ten 64-bit numbers, two dates of 512 bytes, two 32-bit numbers, 15 separators) fits.
class LineBuilder {
 public:
  template <typename Int>
  void Number(Int value, char separator) {
    pos_ = std::to_chars(pos_, line_ + sizeof line_, value).ptr;
    *pos_++ = separator;
  }
  void Text(const char* field, std::size_t size, char separator) {
    const std::size_t length = ::strnlen(field, size);
    std::memcpy(pos_, field, length);
    pos_ += length;
    *pos_++ = separator;
  }
  void AppendTo(std::string& out) {
    out.append(line_, pos_);
    pos_ = line_;
  }

 private:
  char line_[2560];
  char* pos_ = line_;
};

// Saves are taken one at a time, and each writes the table as it stood when that save
// formatted it; the file lock is taken before CacheMutex and the disk flush runs after
// CacheMutex is released, so the other threads never wait for the disk.
std::mutex& SaveMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& SaveBuffer() {  // guarded by SaveMutex; keeps its capacity between saves
  static std::string buffer;
  return buffer;
}

void NoteSavable(bool ok) {
  ClientState& c = Client();
  if (c.CacheSavable.exchange(ok) != ok) c.CacheSaveChange.store(ok ? -1 : +1);
}

// Keeps the file that held dropped records: a second name for it, which the next save's
// rename leaves pointing at the old content; a copy where links are not possible.
void KeepLoadedFile(const std::string& path) {
  const std::string kept = path + ".dropped";
  ::unlink(kept.c_str());
  if (::link(path.c_str(), kept.c_str()) == 0) return;
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) return;
  std::string content;
  char block[16384];
  for (ssize_t n; (n = ::read(in.Get(), block, sizeof block)) > 0;) content.append(block, n);
  WriteFileAtomically(kept, content);
}

}  // namespace

int LoadCacheText(const char* data, std::size_t size) {
  CacheTextScanner scanner(data, size);
  int dropped = 0;
  return LoadRecords(scanner, dropped);
}

std::string KeptCachePath() {
  return Utf16ToUtf8(Client().CachePath.Get()) + ".dropped";
}

int TakeRecordsDroppedAtLoad() {
  return Client().CacheDroppedUnreported.exchange(0);
}

bool CacheCanBeSaved() {
  return Client().CacheSavable.load();
}

int TakeCacheSaveChange() {
  return Client().CacheSaveChange.exchange(0);
}

bool ProbeCacheSavable() {
  const std::string path = Utf16ToUtf8(Client().CachePath.Get());
  bool ok = !path.empty();
  struct stat info {};
  // A directory in the file's place can never be replaced by a file.
  if (ok && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ok = false;
  if (ok) {
    std::string name = path + ".tmp.XXXXXX";
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.Get() < 0) {
      ok = false;
    } else {
      // As many bytes as the last save wrote (a few blocks at least), so that a disk too
      // full for a save does not pass the probe.
      static const char kBlock[8192] = {};
      std::size_t left = std::max<std::size_t>(Client().CacheSaveBytes.load(), sizeof kBlock);
      while (ok && left > 0) {
        const std::size_t n = std::min(left, sizeof kBlock);
        ok = ::write(fd.Get(), kBlock, n) == static_cast<ssize_t>(n);
        left -= n;
      }
      fd.Reset();
      ::unlink(name.c_str());
    }
  }
  NoteSavable(ok);
  return ok;
}

int LoadCache() {
  const std::string path = Utf16ToUtf8(Client().CachePath.Get());
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) return 1;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return 1;
  char buffer[16384];
  CacheTextScanner scanner(fd.Get(), buffer, sizeof buffer);
  int dropped = 0;
  const int result = LoadRecords(scanner, dropped);
  Client().CacheLostAtLoad.store(dropped > 0);
  Client().CacheDroppedUnreported.store(dropped);
  if (dropped > 0) KeepLoadedFile(path);
  return result;
}

void FormatCacheText(std::string& out) {
  out.clear();
  ClientState& client = Client();
  std::lock_guard lock(client.CacheMutex);
  const WorkUnitCache& cache = client.WorkUnitCache;
  LineBuilder line;
  for (int i = 0; i < cache.count; ++i) {
    const WorkUnit& r = cache.slots[i];
    if ((r.State != WU_UNFINISHED && r.State != WU_FINISHED) || !VerifyRecord(r)) continue;
    line.Text(r.ID, sizeof r.ID, '\t');
    for (std::int64_t n : {r.Param, r.From, r.Current, r.To, r.High, r.Mid, r.Low, r.RecordChecksum,
                           r.Opn, r.CpuTime}) {
      line.Number(n, '\t');
    }
    line.Text(r.DownloadDate, sizeof r.DownloadDate, '\t');
    line.Text(r.ExpireDate, sizeof r.ExpireDate, '\t');
    line.Number(r.Priority, '\t');
    line.Number(r.State, '\n');
    line.AppendTo(out);
  }
}

int SaveCache() {
  std::lock_guard save(SaveMutex());
  std::string& text = SaveBuffer();
  FormatCacheText(text);
  const std::string path = Utf16ToUtf8(Client().CachePath.Get());
  if (path.empty()) return 1;
  Client().CacheSaveBytes.store(text.size());
  const bool written = WriteFileAtomically(path, text);
  NoteSavable(written);
  if (!written) return 1;
  // A cache that lost nothing has been written: the kept file has served its purpose.
  if (!Client().CacheLostAtLoad.load()) ::unlink((path + ".dropped").c_str());
  return 0;
}

}  // namespace velmorant
