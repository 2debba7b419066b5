#include "ProjectStore.h"

#include <stdexcept>
#include <string_view>

#include "PasswordHash.h"

namespace velmorant::server {

namespace {

// One prepared statement, finalised on every path out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errstr(rc));
  }
  std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { Run("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Run("COMMIT");
    done_ = true;
  }

 private:
  void Run(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("sqlite: " + msg);
    }
  }
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace

ProjectStore::ProjectStore(const std::string& path, const Computation& computation)
    : computation_(computation) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=FULL");
  Exec(
      "CREATE TABLE IF NOT EXISTS users("
      " name TEXT PRIMARY KEY, pwhash TEXT NOT NULL, email TEXT, country TEXT,"
      " credit INTEGER NOT NULL DEFAULT 0, downloads INTEGER NOT NULL DEFAULT 0,"
      " uploads INTEGER NOT NULL DEFAULT 0)");
  Exec(
      "CREATE TABLE IF NOT EXISTS workunits("
      " seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE NOT NULL,"
      " param INTEGER NOT NULL, from_pos INTEGER NOT NULL, to_pos INTEGER NOT NULL,"
      " assigned_user TEXT, expires_at INTEGER, done INTEGER NOT NULL DEFAULT 0,"
      " high INTEGER, mid INTEGER, low INTEGER, opn INTEGER, cputime INTEGER,"
      " uploaded_by TEXT, uploaded_at INTEGER)");
}

ProjectStore::~ProjectStore() {
  sqlite3_close(db_);
}

void ProjectStore::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

bool ProjectStore::AddUser(const std::string& name, const std::string& password,
                           const std::string& email, const std::string& country) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Statement find(db_, "SELECT 1 FROM users WHERE name = ?");
  find.Bind(1, name);
  if (find.Step()) return false;
  Statement insert(db_, "INSERT INTO users(name, pwhash, email, country) VALUES(?,?,?,?)");
  insert.Bind(1, name).Bind(2, HashPassword(password)).Bind(3, email).Bind(4, country);
  insert.Step();
  tx.Commit();
  return true;
}

bool ProjectStore::CheckLogin(const std::string& name, const std::string& password) {
  std::lock_guard lock(mutex_);
  Statement find(db_, "SELECT pwhash FROM users WHERE name = ?");
  find.Bind(1, name);
  if (!find.Step()) return false;
  return VerifyPassword(password, find.Text(0));
}

std::optional<Account> ProjectStore::GetAccount(const std::string& name) {
  std::lock_guard lock(mutex_);
  Statement find(db_, "SELECT credit, downloads, uploads FROM users WHERE name = ?");
  find.Bind(1, name);
  if (!find.Step()) return std::nullopt;
  return Account{find.Int(0), static_cast<std::int32_t>(find.Int(1)),
                 static_cast<std::int32_t>(find.Int(2))};
}

std::optional<HandedOut> ProjectStore::HandOut(const std::string& name, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  const std::int64_t lifetime = computation_.expireSeconds >= 0
                                    ? computation_.expireSeconds
                                    : std::int64_t(computation_.lifetimeHours) * 3600;
  HandedOut unit;
  bool found = false;
  {
    // A unit whose holder let its lifetime run out goes to the next asker.
    Statement free(db_,
                   "SELECT id, param, from_pos, to_pos FROM workunits"
                   " WHERE done = 0 AND (assigned_user IS NULL OR expires_at < ?)"
                   " ORDER BY seq LIMIT 1");
    free.Bind(1, now);
    if (free.Step()) {
      unit = {free.Text(0), free.Int(1), free.Int(2), free.Int(3), 0};
      found = true;
    }
  }
  if (!found) {
    Statement count(db_, "SELECT COUNT(*), MAX(to_pos) FROM workunits");
    count.Step();
    std::int64_t made = count.Int(0);
    if (computation_.units > 0 && made >= computation_.units) return std::nullopt;
    std::int64_t from = made == 0 ? computation_.start : count.Int(1);
    unit.param = computation_.param;
    unit.from = from;
    unit.to = from + computation_.width;
    unit.id = "vm-" + std::to_string(unit.param) + "-" + std::to_string(unit.from);
    Statement insert(db_, "INSERT INTO workunits(id, param, from_pos, to_pos) VALUES(?,?,?,?)");
    insert.Bind(1, unit.id).Bind(2, unit.param).Bind(3, unit.from).Bind(4, unit.to);
    insert.Step();
  }
  Statement assign(db_, "UPDATE workunits SET assigned_user = ?, expires_at = ? WHERE id = ?");
  assign.Bind(1, name).Bind(2, now + lifetime).Bind(3, unit.id);
  assign.Step();
  Statement count(db_, "UPDATE users SET downloads = downloads + 1 WHERE name = ?");
  count.Bind(1, name);
  count.Step();
  tx.Commit();
  unit.lifetimeHours = computation_.lifetimeHours;
  return unit;
}

UploadOutcome ProjectStore::Upload(const std::string& name, const std::string& id,
                                   const UploadResult& r, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Statement find(db_, "SELECT from_pos, to_pos, expires_at, done FROM workunits WHERE id = ?");
  find.Bind(1, id);
  if (!find.Step()) return UploadOutcome::Unknown;
  if (find.Int(3) != 0) return UploadOutcome::AlreadyUploaded;
  const std::int64_t work = find.Int(1) - find.Int(0);
  const bool expired = !find.IsNull(2) && find.Int(2) < now;
  Statement done(db_,
                 "UPDATE workunits SET done = 1, high = ?, mid = ?, low = ?, opn = ?, cputime = ?,"
                 " uploaded_by = ?, uploaded_at = ? WHERE id = ?");
  done.Bind(1, r.high).Bind(2, r.mid).Bind(3, r.low).Bind(4, r.opn).Bind(5, r.cpuTime);
  done.Bind(6, name).Bind(7, now).Bind(8, id);
  done.Step();
  // Credit is the width of the range that was computed.
  Statement credit(db_,
                   "UPDATE users SET credit = credit + ?, uploads = uploads + 1 WHERE name = ?");
  credit.Bind(1, work).Bind(2, name);
  credit.Step();
  tx.Commit();
  return expired ? UploadOutcome::AcceptedExpired : UploadOutcome::Accepted;
}

}  // namespace velmorant::server
