/*
 * Implements the store engine on one SQLite file, reached through a single connection that callers
 * use in turn. Acquire locks the mutex, checks that the path still names the opened file and hands
 * out the session; Release unlocks it again. The session keeps its prepared statements and returns
 * complete row lists. A lost file raises StoreFailure, which ends the server, while other errors
 * raise runtime_error, which fails just the one request.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "StoreEngine.h"

namespace velmorant::server {

namespace {

// Borrows the connection and owns the statements prepared on it. It has no lock of its own and
// relies on the engine's mutex.
class SqliteSession : public StoreSession {
 public:
  explicit SqliteSession(sqlite3* db) : db_(db) {}

  ~SqliteSession() override {
    // Statements must be finalized before the connection closes, because sqlite3_close refuses
    // while some are left.
    for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
  }
  SqliteSession(const SqliteSession&) = delete;
  SqliteSession& operator=(const SqliteSession&) = delete;

  std::vector<SqlRow> Query(std::string_view sql, const std::vector<SqlValue>& params) override {
    // The server runs the same few statements over and over: each is prepared once.
    sqlite3_stmt*& stmt = prepared_[std::string(sql)];
    if (!stmt && sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt,
                                    nullptr) != SQLITE_OK) {
      // The lookup above has already inserted an empty entry, which is removed so that failed
      // texts do not pile up. stmt refers into that entry and must not be used afterwards.
      prepared_.erase(std::string(sql));
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db_));
    }
    // Runs on every way out, exceptions included. A statement left unreset could keep its lock on
    // the file, and old bindings would leak into a later call that passes fewer parameters.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{stmt};
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers its parameters from 1, so params[0] goes to the first placeholder.
      const int at = static_cast<int>(i + 1);
      if (auto* n = std::get_if<std::int64_t>(&params[i])) {
        sqlite3_bind_int64(stmt, at, *n);
      } else if (auto* s = std::get_if<std::string>(&params[i])) {
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the statement does not
        // depend on how long params lives.
        sqlite3_bind_text(stmt, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(stmt, at);
      }
    }
    std::vector<SqlRow> rows;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        // A file that cannot be read or written any more is lost, not merely busy.
        if (rc == SQLITE_IOERR || rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB ||
            rc == SQLITE_READONLY || rc == SQLITE_CANTOPEN)
          throw StoreFailure(std::string("sqlite: ") + sqlite3_errstr(rc));
        // A lock still held by another process after the busy timeout ends here, as an error that
        // a retry can cure.
        throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errstr(rc));
      }
      SqlRow row;
      const int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_NULL:
            row.values.emplace_back(nullptr);
            break;
          case SQLITE_INTEGER:
            row.values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
            break;
          default: {
            // The text is fetched before its length, since the fetch may convert the value and so
            // change the byte count. Floats and blobs take this way too.
            const unsigned char* t = sqlite3_column_text(stmt, c);
            row.values.emplace_back(
                std::string(t ? reinterpret_cast<const char*>(t) : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
          }
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // SQLite has one writer at a time anyway.
  void BeginWrite(WriteScope) override { Exec("BEGIN IMMEDIATE"); }
  // No row locks are needed: BEGIN IMMEDIATE has already taken the write lock for the whole
  // database.
  const char* ForUpdate() const override { return ""; }
  void Commit() override { Exec("COMMIT"); }
  void Rollback() override { Exec("ROLLBACK"); }

  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      // The message belongs to SQLite, so it is copied before it is freed.
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("sqlite: " + msg);
    }
  }

 private:
  sqlite3* db_;
  // Keyed by the full SQL text and not emptied before the session ends. Changing values therefore
  // belong in params; written into the text, each would add another entry.
  std::unordered_map<std::string, sqlite3_stmt*> prepared_;
};

// One connection: SQLite writes one transaction at a time anyway, and the server keeps
// every slow step (password hashes, recomputation) outside it.
class SqliteEngine : public StoreEngine {
 public:
  explicit SqliteEngine(const std::string& path) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      // A failed open usually still leaves a handle, which carries the message and has to be
      // closed here, as the destructor does not run when a constructor throws.
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path + ": " + msg);
    }
    // Waits up to five seconds for a lock held by another connection before reporting busy.
    sqlite3_busy_timeout(db_, 5000);
    session_ = std::make_unique<SqliteSession>(db_);
    session_->Exec("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL keeps the file consistent through any crash and loses no
    // committed transaction when only the process dies; FULL would add one fsync
    // per answer.
    session_->Exec("PRAGMA synchronous=NORMAL");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
      throw StoreFailure("cannot find " + path + " after opening it");
    // Device and inode together identify the file itself, whatever its path later points to.
    // Acquire compares against them.
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  ~SqliteEngine() override {
    // The session goes first, so that its statements are finalized while the connection is still
    // open.
    session_.reset();
    sqlite3_close(db_);
  }

  Lease Acquire() override {
    // Stays locked after the return, until Release. A thread must not ask for a second lease while
    // it holds one, as std::mutex is not recursive.
    mutex_.lock();
    // SQLite goes on writing into a file that was deleted or replaced under it, and
    // everything would be lost at the next start.
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
      // No lease exists yet to give the lock back, so it is released by hand before throwing.
      mutex_.unlock();
      throw StoreFailure("the store file " + path_ + " was deleted or replaced");
    }
    return Lease(*this, session_.get());
  }

  // IF NOT EXISTS lets these run again on an existing file, but it does not add new columns to a
  // table that is already there.
  std::vector<std::string> Schema() const override {
    return {
        "CREATE TABLE IF NOT EXISTS users("
        " name TEXT PRIMARY KEY, pwhash TEXT NOT NULL, email TEXT, country TEXT,"
        " credit INTEGER NOT NULL DEFAULT 0, downloads INTEGER NOT NULL DEFAULT 0,"
        " uploads INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE IF NOT EXISTS workunits("
        " seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE NOT NULL,"
        " param INTEGER NOT NULL, from_pos INTEGER NOT NULL, to_pos INTEGER NOT NULL,"
        " assigned_user TEXT, expires_at INTEGER, done INTEGER NOT NULL DEFAULT 0,"
        " high INTEGER, mid INTEGER, low INTEGER, opn INTEGER, cputime INTEGER,"
        " uploaded_by TEXT, uploaded_at INTEGER)",
        "CREATE TABLE IF NOT EXISTS results("
        " unit_id TEXT NOT NULL, user_name TEXT NOT NULL, expires_at INTEGER NOT NULL,"
        " status INTEGER NOT NULL DEFAULT 0, high INTEGER, mid INTEGER, low INTEGER,"
        " opn INTEGER, cputime INTEGER, uploaded_at INTEGER, width INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY(unit_id, user_name))",
    };
  }

  bool HasColumn(StoreSession& session, const std::string& table,
                 const std::string& column) override {
    for (const SqlRow& row : session.Query("PRAGMA table_info(" + table + ")", {}))
      if (row.Text(1) == column) return true;
    return false;
  }

  std::string Name() const override { return "sqlite"; }

 protected:
  void Release(StoreSession*) override { mutex_.unlock(); }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<SqliteSession> session_;
  std::mutex mutex_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace

std::unique_ptr<StoreEngine> OpenSqliteEngine(const std::string& path) {
  return std::make_unique<SqliteEngine>(path);
}

}  // namespace velmorant::server
