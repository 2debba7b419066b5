#pragma once

// The pieces of an end-to-end fault run: the real project server, client directories
// with a registered user, the real client executable with its real slaves, and a
// read-only view of the server's store. Every file lies in private temporary
// directories; every process is started and ended by its own id.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmorant::fault {

// A private directory under /tmp, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "vm-fault");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// The last `lines` lines of a text file.
std::string TailOf(const std::string& path, int lines = 40);
void WriteFile(const std::string& path, const std::string& text, unsigned mode = 0644);

// Polls `done` every `step` until it holds or `limit` has passed; returns its last value.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(100));

// The demo computation of a run: units of `width` from `start`, powers `param`.
struct Computation {
  std::int64_t param = 1;
  std::int64_t start = 1000000;
  std::int64_t width = 200000;
  std::int64_t units = 20;
  std::int64_t expireSeconds = 4;  // units lost with a killed client come back soon
  std::int64_t maxInProgress = 0;  // units one user may hold; 0 leaves the server's default
};

// The width of a unit from `start` whose primes this machine counts in about
// `seconds` on one processor, so that a fault run meets its units half-done however
// fast the machine is. The count is timed here as a slave counts a unit of the power
// 0: with the sieve library's own counting, on one thread, in steps of 10^9.
std::int64_t WidthTakingAbout(double seconds, std::int64_t start);

// The real velmorant-server on a loopback port with its store in `dir`. Stop and
// Start keep the port and the store, so that a client sees the same server go and
// come back.
class ServerProcess {
 public:
  ServerProcess(const std::string& dir, Computation computation);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // `extra` options for this start only (for example "--garbage").
  void Start(const std::vector<std::string>& extra = {});
  void Stop();
  bool Running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& database() const { return database_; }
  const Computation& computation() const { return computation_; }

 private:
  std::string dir_;
  std::string database_;
  Computation computation_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Registers a user with the server through the same adduser request the client
// sends; true when the server answered code 0.
bool RegisterUser(int port, const std::string& name, const std::string& password);

struct Account {
  std::string name;
  std::string password;
};

// A client directory: its own copies of the executables and data files, and a
// config.ini that already holds a registered account.
class ClientDirectory {
 public:
  ClientDirectory(const std::string& path, const std::string& serverAddress, const Account& account,
                  int cacheHigh = 5, int cacheLow = 3);
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string gui() const { return path_ + "/Velmorant GUI"; }
  std::string core() const { return path_ + "/Velmorant Core"; }

  // What a failing test shows: the end of the log and the cache file.
  std::string Diagnostics() const;

  static std::string ConfigText(const std::string& serverAddress, const Account& account,
                                int cacheHigh, int cacheLow);

 private:
  std::string path_;
};

// Copies the client's executables and data files from the build into `dir`.
void CopyClientFiles(const std::string& dir);

// The real client, "Velmorant GUI /hide" on the offscreen platform, bound to
// processors 0 and 1, with its own runtime, config and home directories so that no
// other client's session lock or the real autostart entry is touched.
class ClientProcess {
 public:
  ClientProcess(const ClientDirectory& dir, const std::string& sessionDir,
                const std::string& outputFile);
  ~ClientProcess();  // kills what is still running
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool Alive();
  // SIGKILL, then waits for the client and for every slave it had.
  void Kill();
  // The running compute slaves of this client.
  std::vector<pid_t> Slaves() const;
  // Every process of this client (itself and its slaves).
  std::vector<pid_t> Processes() const;

 private:
  std::string core_;
  pid_t pid_ = -1;
  int exitStatus_ = 0;
};

// Makes this test process the reaper of orphans, so that slaves whose client was
// killed are waited for here instead of lingering as zombies.
void BecomeSubreaper();

// The seed of a run's random moments: VELMORANT_FAULT_SEED when set, so that a failed
// run can be repeated, else a fresh one.
unsigned FaultSeed();

// Waits until process `pid` (a child or an orphan handed to us) has ended.
bool WaitGone(pid_t pid, std::chrono::milliseconds limit);

// The server's view of one work unit.
struct StoredUnit {
  std::string id;
  std::int64_t param = 0, from = 0, to = 0;
  bool done = false;
  std::uint64_t high = 0, mid = 0, low = 0;
  std::int64_t opn = 0;
  std::string uploadedBy;
  bool assigned = false;  // handed out to a client at least once
};

struct StoredUser {
  std::int64_t credit = 0;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
};

// Reads the server's SQLite store (read-only; the server may be running).
class StoreView {
 public:
  explicit StoreView(const std::string& database) : database_(database) {}
  std::vector<StoredUnit> Units() const;
  std::map<std::string, StoredUser> Users() const;
  std::int64_t DoneCount() const;

 private:
  std::string database_;
};

// The exact result of a unit, from the primes that libprimesieve lists and plain
// multi-word arithmetic: the sum of p^param over the primes from <= p < to, modulo
// 2^192, and their count.
struct ExpectedResult {
  std::uint64_t high = 0, mid = 0, low = 0;
  std::int64_t opn = 0;
};
ExpectedResult ComputeExpected(std::int64_t param, std::int64_t from, std::int64_t to);

// The records of a cache.txt, read by the client's own loader; `ok` is false when
// the loader refuses the file.
struct CacheRecord {
  std::string id;
  std::int32_t state = 0;
  std::int64_t from = 0, current = 0, to = 0;
};
struct CacheContent {
  bool ok = false;
  std::vector<CacheRecord> records;
};
CacheContent ReadCacheFile(const std::string& path);

// Checks the server's final store against the computation: every unit present and
// done, each result exact, accepted uploads adding up to one per unit, and the
// credit of all users equal to the sum of the widths. Units in `lost` (handed out, then
// no longer held by any client) are left out of the sums and may be undone. Returns ""
// or what is wrong.
std::string CheckEverythingUploadedOnce(const StoreView& store, const Computation& computation,
                                        const std::set<std::string>& lost = {});

}  // namespace velmorant::fault
