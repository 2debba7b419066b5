/*
 * Runs a real server and client as child processes, then judges what is left in the server's
 * store. The server reports its port through its log, a user is registered there, and a client is
 * launched from its own directory; its slaves are found through /proc. Waits are polls through
 * WaitFor, and the object that started a child keeps its pid until the child is reaped. At the end
 * the SQLite store is compared with results computed afresh from the primes. BecomeSubreaper must
 * come before a client is killed if its orphaned slaves are to be reaped here.
 */
#include "fault/FaultHarness.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <primesieve.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/ChildProcess.h"
#include "cache/CacheFile.h"
#include "net/RequestChecksum.h"
#include "net/ServerProtocol.h"
#include "platform/UniqueFd.h"
#include "settings/SettingsStore.h"
#include "state/ClientState.h"

namespace velmorant::fault {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TempDir::TempDir(const std::string& tag) {
  // mkdtemp replaces the six X characters in this buffer, so `pattern` holds the real directory
  // name only after the call.
  std::string pattern = "/tmp/" + tag + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Setting the variable to any value, even an empty one, keeps the directory.
TempDir::~TempDir() {
  // Kept for a look after a failed run when asked for.
  if (std::getenv("VELMORANT_FAULT_KEEP") != nullptr) return;
  // The error_code overload keeps remove_all from throwing on a file system error, which in a
  // destructor would end the program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// A file that cannot be opened reads as "", so callers cannot tell a missing file from an empty
// one. The polls on a log that does not exist yet rely on this.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Walks back over newlines. In text that ends with a newline the first one found closes the last
// line, hence lines + 1 steps: for "a\nb\nc\n" and 2 lines it stops at offsets 5, 3 and 1 and
// returns "b\nc\n". Text with too few newlines comes back whole.
std::string TailOf(const std::string& path, int lines) {
  const std::string text = ReadFile(path);
  std::size_t at = text.size();
  for (int n = 0; n <= lines && at > 0; ++n) {
    const std::size_t nl = text.rfind('\n', at - 1);
    if (nl == std::string::npos) return text;
    at = nl;
    if (n == lines) return text.substr(at + 1);
  }
  return text.substr(at);
}

// The mode is set with chmod after the stream has closed, so the umask does not narrow it and a
// file that already existed gets it too.
void WriteFile(const std::string& path, const std::string& text, unsigned mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  ::chmod(path.c_str(), mode);
}

// `done` runs at least once, and once more after the limit, so a condition that came true during
// the last check still counts. It is not called again after returning true, which lets callers
// reap a child with waitpid inside it.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(step);
  }
  return true;
}

namespace {

const std::string kBinDir = VELMORANT_BIN_DIR;

// argv for execv from strings that outlive the call.
std::vector<char*> Argv(std::vector<std::string>& args) {
  // The pointers lead into the strings of `args`, so the vector must stay unchanged until exec.
  // The closing null marks the end of the list for exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Redirects standard output and error of a fresh child to `path`.
void RedirectOutput(const std::string& path) {
  // Close-on-exec applies to this descriptor but not to the copies dup2 makes, so the new program
  // inherits just 1 and 2.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // _exit rather than exit: the forked child must not run the parent's exit handlers or flush its
  // copied stream buffers.
  if (fd < 0) ::_exit(126);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
}

bool ReadLink(const std::string& link, std::string& out) {
  char buffer[4096];
  // readlink adds no terminating zero, so the length it returns sets the end of the string.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  if (n <= 0) return false;
  out.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

// Returns -1 when the process is gone or its line cannot be read. For "12 (a) b) S 7 ..." the text
// after the last ')' is " S 7 ...", which gives state S and parent 7.
pid_t ParentOf(pid_t pid) {
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so read
  // from the last ')'. The process may end between open and read (ESRCH), which a
  // stream would throw for: read it plainly.
  std::string stat;
  const UniqueFd fd(
      ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  char buffer[1024];
  const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
  if (n <= 0) return -1;
  stat.assign(buffer, static_cast<std::size_t>(n));
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// A snapshot: a listed process may have ended by the time a caller looks at it, so ParentOf and
// IsExecutable treat that as an ordinary no.
std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Process directories have purely numeric names. The first test drops names without a leading
    // number such as "self", the second those with something after the digits.
    if (end != entry->d_name && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

// Linux appends " (deleted)" to the link when the file was removed or replaced while the program
// runs. A process that has ended but is not yet reaped has no readable exe link and does not
// match.
bool IsExecutable(pid_t pid, const std::string& path) {
  std::string exe;
  if (!ReadLink("/proc/" + std::to_string(pid) + "/exe", exe)) return false;
  return exe == path || exe == path + " (deleted)";
}

}  // namespace

// ---------------------------------------------------------------------------- server

ServerProcess::ServerProcess(const std::string& dir, Computation computation)
    : dir_(dir), database_(dir + "/server.db"), computation_(computation) {
  Start();
}

ServerProcess::~ServerProcess() {
  Stop();
}

// Returns once the server has logged its port, or throws after 50 failed attempts. pid_ and port_
// are set only on success, so a failed restart leaves the old port in place for the next try.
void ServerProcess::Start(const std::vector<std::string>& extra) {
  if (pid_ > 0) Stop();
  // Shared by all servers of this test process, so each start has a log of its own and the logs of
  // earlier starts in the same directory survive.
  static int starts = 0;
  const std::string log = dir_ + "/server-" + std::to_string(++starts) + ".log";
  // A restart on the old port may meet its socket still closing; try again briefly.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::vector<std::string> args = {
        kBinDir + "/velmorant-server",
        "--listen",
        "127.0.0.1:" + std::to_string(port_),
        "--db",
        database_,
        "--param",
        std::to_string(computation_.param),
        "--start",
        std::to_string(computation_.start),
        "--width",
        std::to_string(computation_.width),
        "--units",
        std::to_string(computation_.units),
        "--expire-seconds",
        std::to_string(computation_.expireSeconds),
    };
    // With 0 the option is left out altogether, so the server applies its own default.
    if (computation_.maxInProgress > 0) {
      args.push_back("--max-in-progress");
      args.push_back(std::to_string(computation_.maxInProgress));
    }
    // `extra` goes into this call's local list and is not remembered, so a later plain Start runs
    // without it.
    args.insert(args.end(), extra.begin(), extra.end());
    ::unlink(log.c_str());
    // The log was removed just before, so a port line read below cannot stem from an earlier
    // attempt.
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      RedirectOutput(log);
      auto argv = Argv(args);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int port = 0;
    bool ended = false;
    WaitFor(
        [&] {
          const std::string text = ReadFile(log);
          const std::size_t at = text.find("listening on ");
          const std::size_t colon = text.find(':', at == std::string::npos ? 0 : at);
          const std::size_t eol = text.find('\n', at == std::string::npos ? 0 : at);
          if (at != std::string::npos && colon != std::string::npos && eol != std::string::npos) {
            port = std::stoi(text.substr(colon + 1, eol - colon - 1));
            return true;
          }
          int status = 0;
          // This also reaps a server that gave up early. `ended` records it, because its pid may
          // be reused and must not be signalled afterwards.
          ended = ::waitpid(pid, &status, WNOHANG) == pid;
          return ended;
        },
        10s, 10ms);
    if (port > 0) {
      pid_ = pid;
      port_ = port;
      return;
    }
    // Still running after 10 s without a port line: end and reap it before the next attempt, so
    // that two servers never share the store.
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("the server did not start: " + ReadFile(log));
}

// Asks with SIGTERM first and resorts to SIGKILL after 10 s. pid_ stays set when the server ends
// by itself, so this call also reaps such a server. Without a server it does nothing, and the port
// is kept for the next Start.
void ServerProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10s, 10ms);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

bool RegisterUser(int port, const std::string& name, const std::string& password) {
  const std::string email = name + "@example.org", country = "DE";
  // The checksum covers the plain email, while the query carries the escaped one. Name and
  // password enter the query unescaped, so they must consist of characters that need no escaping
  // in a URL.
  const std::string query =
      "adduser?clientversion=" + std::to_string(CLIENT_VERSION) + "&username=" + name +
      "&userpassword=" + password + "&email=" + EscapeQueryValue(email) + "&country=" + country +
      "&checksum=" +
      std::to_string(AddUserChecksum(CLIENT_VERSION, name, password, email, country));
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  auto reply = client.Get("/isapi/interfacev4.dll?" + query);
  // `reply` is empty when the connection failed. The body must match to the last byte, so any
  // other answer code counts as a failure.
  return reply && reply->status == 200 && reply->body == "VELMORANT_ISAPI_ADDUSER\n0\n0\n";
}

// ---------------------------------------------------------------------------- client

void CopyClientFiles(const std::string& dir) {
  // An existing directory is accepted and its copies are overwritten, while a file missing from
  // the build makes copy_file throw.
  fs::create_directories(dir);
  for (const char* name : {"Velmorant GUI", "Velmorant Core", "language.ini", "country.ini"})
    fs::copy_file(kBinDir + "/" + name, dir + "/" + name, fs::copy_options::overwrite_existing);
}

std::string ClientDirectory::ConfigText(const std::string& serverAddress, const Account& account,
                                        int cacheHigh, int cacheLow) {
  // Widens the password byte by byte, which is right for ASCII text. The email written below has
  // the same form as the one RegisterUser sends.
  std::u16string password(account.password.begin(), account.password.end());
  return "[System]\n"
         "Server=" +
         serverAddress +
         "\n"
         "Cache_High=" +
         std::to_string(cacheHigh) + "\nCache_Low=" + std::to_string(cacheLow) +
         "\n"
         "Upload_Retry=3\nDownload_Retry=3\nLanguage=EN\nBallon=0\nAutorun=0\nCanDownload=1\n"
         "[User]\n"
         "Name=" +
         account.name + "\nPassword=" + EncodePassword(password) + "\nEmail=" + account.name +
         "@example.org\n"
         // The faults play out in seconds, so the pauses between automatic passes do too.
         "[Network]\nBackoffFirst=2\nBackoffLongest=4\nEmptyPassPause=1\n";
}

ClientDirectory::ClientDirectory(const std::string& path, const std::string& serverAddress,
                                 const Account& account, int cacheHigh, int cacheLow)
    : path_(path) {
  CopyClientFiles(path_);
  // The file holds the account's password, so only the owner may read it.
  WriteFile(path_ + "/config.ini", ConfigText(serverAddress, account, cacheHigh, cacheLow), 0600);
}

std::string ClientDirectory::Diagnostics() const {
  // Missing files show up as empty sections, so this can be called however far the client got.
  return "--- " + path_ + "/GUILog.txt (end)\n" + TailOf(path_ + "/GUILog.txt", 60) +
         "--- cache.txt\n" + ReadFile(path_ + "/cache.txt");
}

// Returns as soon as the child is forked. A failed chdir or exec appears later as an early exit,
// with code 125 or 127, which Alive notices. The directories are made before the fork, so that
// errors there throw in the test itself.
ClientProcess::ClientProcess(const ClientDirectory& dir, const std::string& sessionDir,
                             const std::string& outputFile)
    : core_(dir.core()) {
  for (const char* sub : {"runtime", "config", "home"})
    fs::create_directories(sessionDir + "/" + sub);
  ::chmod((sessionDir + "/runtime").c_str(), 0700);
  // taskset sets the processors and then replaces itself with the client by exec, so the pid from
  // fork is the client's own and its slaves have it as their parent.
  std::vector<std::string> args = {"taskset", "-c", velmorant::testing::FirstProcessors(2),
                                   dir.gui(), "/hide"};
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    RedirectOutput(outputFile);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_RUNTIME_DIR", (sessionDir + "/runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (sessionDir + "/config").c_str(), 1);
    ::setenv("HOME", (sessionDir + "/home").c_str(), 1);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(125);
    auto argv = Argv(args);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  pid_ = pid;
}

ClientProcess::~ClientProcess() {
  Kill();
}

// More than a query: the first call after the client has ended reaps it, keeps its exit status and
// clears pid_. From then on this returns false and Kill does nothing.
bool ClientProcess::Alive() {
  if (pid_ <= 0) return false;
  const pid_t r = ::waitpid(pid_, &exitStatus_, WNOHANG);
  if (r == pid_) {
    // Its slaves end by themselves once they see their client gone.
    for (pid_t slave : Slaves()) WaitGone(slave, 10s);
    pid_ = -1;
    return false;
  }
  return true;
}

void ClientProcess::Kill() {
  if (pid_ <= 0) return;
  // Must come before the kill: once the client is dead its slaves get a new parent, and Slaves
  // could no longer find them through pid_.
  const std::vector<pid_t> slaves = Slaves();
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &exitStatus_, 0);
  pid_ = -1;
  // Orphaned slaves come to this process (a subreaper); they end by themselves when
  // they see that their client has gone.
  for (pid_t slave : slaves) WaitGone(slave, 10s);
}

// Both tests are needed. The parent ties a slave to this client, and the executable rules out
// other children, among them one that was forked but has not yet run exec. The link in /proc is a
// resolved absolute path, so the client directory must be given as one too.
std::vector<pid_t> ClientProcess::Slaves() const {
  std::vector<pid_t> slaves;
  if (pid_ <= 0) return slaves;
  for (pid_t pid : AllProcesses())
    if (ParentOf(pid) == pid_ && IsExecutable(pid, core_)) slaves.push_back(pid);
  return slaves;
}

std::vector<pid_t> ClientProcess::Processes() const {
  std::vector<pid_t> all = Slaves();
  if (pid_ > 0) all.push_back(pid_);
  return all;
}

// The setting belongs to the whole process and is not inherited by forked children. It affects
// processes orphaned from now on, so call it before the first client is killed.
void BecomeSubreaper() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

unsigned FaultSeed() {
  // A value that does not begin with a number makes stoul throw, so a mistyped seed does not
  // silently turn into a random run.
  if (const char* fixed = std::getenv("VELMORANT_FAULT_SEED")) return std::stoul(fixed);
  return std::random_device{}();
}

// For a child, waitpid reaps it and its exit status is dropped. While it runs waitpid returns 0,
// which means not yet. For a process that is no child of ours waitpid fails, and signal 0 then
// only asks whether the pid exists. An unreaped zombie still exists, so its own parent has to
// collect it first.
bool WaitGone(pid_t pid, std::chrono::milliseconds limit) {
  return WaitFor(
      [pid] {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid) return true;
        // Not ours to wait for (yet): gone once no such process exists.
        return r < 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
      },
      limit, 10ms);
}

// ---------------------------------------------------------------------------- store

namespace {

// One short-lived connection per read. The open flags do not include creation, so a missing store
// is an error and not a new empty database.
class Database {
 public:
  explicit Database(const std::string& path) {
    // Read-write only so that SQLite may use the write-ahead log's index; nothing is
    // written.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path);
    // A running server may hold a lock at this moment; SQLite then retries for up to 5 s before it
    // reports busy.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Calls `row` once per result row. The statement's columns are valid only during that call, so
  // the callback must copy what it keeps.
  void Query(const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
    // Finalized after an error as well, since sqlite3_close refuses a connection that still has
    // statements. rc was saved before, and anything but SQLITE_DONE means the rows are incomplete.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string Text(sqlite3_stmt* stmt, int column) {
  // SQL NULL gives a null pointer, which becomes "", as for a unit without an uploader.
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

// The indexes below follow the order of the SELECT list, so a column added there shifts them. Each
// call opens the store anew, so two calls may see different states while the server runs.
std::vector<StoredUnit> StoreView::Units() const {
  std::vector<StoredUnit> units;
  Database db(database_);
  db.Query(
      "SELECT id, param, from_pos, to_pos, done, high, mid, low, opn, uploaded_by,"
      " assigned_user IS NOT NULL FROM workunits ORDER BY seq",
      [&](sqlite3_stmt* s) {
        StoredUnit u;
        u.id = Text(s, 0);
        u.param = sqlite3_column_int64(s, 1);
        u.from = sqlite3_column_int64(s, 2);
        u.to = sqlite3_column_int64(s, 3);
        u.done = sqlite3_column_int64(s, 4) != 0;
        // SQLite integers are signed 64-bit. The cast restores words with the top bit set: a
        // stored -1 becomes 2^64 - 1.
        u.high = static_cast<std::uint64_t>(sqlite3_column_int64(s, 5));
        u.mid = static_cast<std::uint64_t>(sqlite3_column_int64(s, 6));
        u.low = static_cast<std::uint64_t>(sqlite3_column_int64(s, 7));
        u.opn = sqlite3_column_int64(s, 8);
        u.uploadedBy = Text(s, 9);
        u.assigned = sqlite3_column_int64(s, 10) != 0;
        units.push_back(u);
      });
  return units;
}

std::map<std::string, StoredUser> StoreView::Users() const {
  std::map<std::string, StoredUser> users;
  Database db(database_);
  db.Query("SELECT name, credit, downloads, uploads FROM users", [&](sqlite3_stmt* s) {
    // The braces fill StoredUser by position, so the SELECT order must stay credit, downloads,
    // uploads.
    users[Text(s, 0)] = {sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2),
                         sqlite3_column_int64(s, 3)};
  });
  return users;
}

std::int64_t StoreView::DoneCount() const {
  std::int64_t done = 0;
  Database db(database_);
  db.Query("SELECT COUNT(*) FROM workunits WHERE done = 1",
           [&](sqlite3_stmt* s) { done = sqlite3_column_int64(s, 0); });
  return done;
}

// ---------------------------------------------------------------------------- results

std::int64_t WidthTakingAbout(double seconds, std::int64_t start) {
  constexpr std::uint64_t kSample = 1000000000;
  const auto from = static_cast<std::uint64_t>(std::max<std::int64_t>(start, 0));
  // The thread count is a setting of the whole library, so it is saved here and put back after the
  // timing.
  const int threads = primesieve::get_num_threads();
  primesieve::set_num_threads(1);
  // The quickest of a few counts: the others were slowed by whatever else ran.
  double quickest = 1e9;
  std::uint64_t count = 0;
  for (int round = 0; round < 3; ++round) {
    const auto begin = std::chrono::steady_clock::now();
    count += primesieve::count_primes(from, from + kSample - 1);
    quickest = std::min(
        quickest, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  primesieve::set_num_threads(threads);
  if (count == 0) throw std::runtime_error("no primes in the sample range");
  // Scales the sample linearly: if 10^9 numbers take 0.1 s and 2 s are wanted, the width is 2 *
  // 10^10. The floor of 1 ms keeps a tiny timing from blowing up the quotient, and the clamp holds
  // the result between 10^7 and 10^11.
  const double width = static_cast<double>(kSample) * seconds / std::max(quickest, 1e-3);
  // Whole millions, and within what the computation and the server take.
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(width / 1e6) * 1000000, 10000000,
                                  100000000000);
}

ExpectedResult ComputeExpected(std::int64_t param, std::int64_t from, std::int64_t to) {
  ExpectedResult r;
  // An empty or reversed range has no primes, so sum and count stay 0.
  if (from >= to) return r;
  // The upper end is exclusive, so the inclusive count below runs to hi - 1. For power 0 from 2 to
  // 11 it covers 2 to 10 and finds 2, 3, 5 and 7: each adds p^0 = 1, so low and opn are both 4.
  const auto hi = static_cast<std::uint64_t>(to);
  if (param == 0) {
    // Counting needs no walk over the primes; libprimesieve's count is inclusive.
    r.opn = static_cast<std::int64_t>(primesieve::count_primes(
        static_cast<std::uint64_t>(std::max<std::int64_t>(from, 0)), hi - 1));
    r.low = static_cast<std::uint64_t>(r.opn);
    return r;
  }
  // The second argument is only a hint for the library's buffering, not a limit, so the loop
  // itself has to stop at the first prime that is not below hi.
  primesieve::iterator primes(static_cast<std::uint64_t>(std::max<std::int64_t>(from, 0)), hi);
  for (std::uint64_t p = primes.next_prime(); p < hi; p = primes.next_prime()) {
    // p^param modulo 2^192, on three 64-bit words, added to the sum with carries.
    std::uint64_t w[3] = {1, 0, 0};  // low, mid, high
    for (std::int64_t e = 0; e < param; ++e) {
      unsigned __int128 carry = 0;
      for (auto& word : w) {
        // The product of two 64-bit words plus a 64-bit carry always fits in 128 bits. A low word
        // of 2^63 times 3 leaves 2^63 and carries 1 into the mid word. The carry out of the last
        // word is dropped, which is the reduction modulo 2^192.
        const unsigned __int128 v = static_cast<unsigned __int128>(word) * p + carry;
        word = static_cast<std::uint64_t>(v);
        carry = v >> 64;
      }
    }
    // The upper half of `sum` is the carry into the next word: low = 2^64 - 1 plus 3 leaves 2 and
    // carries 1 into mid. The high word simply wraps.
    unsigned __int128 sum = static_cast<unsigned __int128>(r.low) + w[0];
    r.low = static_cast<std::uint64_t>(sum);
    sum = static_cast<unsigned __int128>(r.mid) + w[1] + static_cast<std::uint64_t>(sum >> 64);
    r.mid = static_cast<std::uint64_t>(sum);
    r.high += w[2] + static_cast<std::uint64_t>(sum >> 64);
    ++r.opn;
  }
  return r;
}

// Uses the client's global state in this process and wipes it before and after, so a caller must
// not keep client state of its own across the call.
CacheContent ReadCacheFile(const std::string& path) {
  CacheContent content;
  const std::string text = ReadFile(path);
  // The client's own loader and formatter: a file that they read and write back byte
  // for byte is one complete save.
  static std::mutex stateMutex;
  // The client state is shared by the process, so concurrent callers would mix their tables
  // without this lock.
  std::lock_guard lock(stateMutex);
  ResetClientStateForTests();
  const int loaded = LoadCacheText(text.data(), text.size());
  std::string again;
  FormatCacheText(again);
  // Stricter than the loader alone: a file that loads but formats back differently is refused too.
  // The records are filled in either way, so check `ok` before using them.
  content.ok = loaded == 0 && again == text;
  {
    std::lock_guard cache(Client().CacheMutex);
    const auto& table = Client().WorkUnitCache;
    for (int i = 0; i < table.count; ++i) {
      const WorkUnit& u = table.slots[i];
      content.records.push_back({u.ID, u.State, u.From, u.Current, u.To});
    }
  }
  ResetClientStateForTests();
  return content;
}

// Collects the problems it finds instead of stopping at the first. Units and users are read one
// after the other, so the server should be at rest or an upload in between would look like a
// mismatch.
std::string CheckEverythingUploadedOnce(const StoreView& store, const Computation& computation,
                                        const std::set<std::string>& lost) {
  std::ostringstream problems;
  const std::vector<StoredUnit> units = store.Units();
  if (static_cast<std::int64_t>(units.size()) != computation.units)
    problems << "the server made " << units.size() << " units, not " << computation.units << "; ";
  std::int64_t credit = 0, uploads = 0;
  for (const auto& [name, user] : store.Users()) {
    credit += user.credit;
    uploads += user.uploads;
  }
  std::int64_t width = 0;
  std::int64_t kept = 0;
  for (const StoredUnit& u : units) {
    // A lost unit is excused only while it is undone. If another client finished it later, it
    // counts and its result is checked like the rest.
    if (lost.count(u.id) != 0 && !u.done) continue;
    ++kept;
    // Added before the done check, so a missing unit also upsets the totals: with 20 units of
    // width 200000 and one never uploaded, expect 19 uploads for 20 units and credit 3800000 for
    // 4000000.
    width += u.to - u.from;
    if (!u.done) {
      problems << u.id << " was never uploaded; ";
      continue;
    }
    const ExpectedResult e = ComputeExpected(u.param, u.from, u.to);
    if (u.high != e.high || u.mid != e.mid || u.low != e.low || u.opn != e.opn)
      problems << u.id << " has result " << u.high << "/" << u.mid << "/" << u.low << "/" << u.opn
               << " instead of " << e.high << "/" << e.mid << "/" << e.low << "/" << e.opn << "; ";
  }
  // Catches what the per-unit check cannot: a unit accepted twice still has the right result, but
  // gives 21 uploads for 20 units.
  if (uploads != kept) problems << uploads << " accepted uploads for " << kept << " units; ";
  if (credit != width) problems << "credit " << credit << " for a total width of " << width << "; ";
  return problems.str();
}

}  // namespace velmorant::fault
