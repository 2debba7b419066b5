/*
 * Runs the store's SQL on PostgreSQL through libpq, over a fixed number of connections that
 * request threads share. Acquire lends out one session, statements go through it, and Release puts
 * it back and wakes a waiting thread. Inside a session every statement passes through Run, which
 * binds the values as text, has Execute send it, and turns the reply into rows or an exception
 * that tells a lost connection, a conflict worth another try and other errors apart. A session has
 * no lock of its own and relies on being lent to one holder at a time; the mutex guards just the
 * idle list.
 */
#include <libpq-fe.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "StoreEngine.h"

namespace velmorant::server {

namespace {

// Statements are written with "?"; libpq numbers its parameters. None of the
// server's statements holds a "?" inside a literal.
std::string NumberPlaceholders(std::string_view sql) {
  // For example "a = ? AND b = ?" becomes "a = $1 AND b = $2". The spare 16 bytes leave room for
  // the digits, since each placeholder grows by at least one character.
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  for (char c : sql) {
    if (c == '?') {
      out += '$';
      out += std::to_string(++n);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

class PostgresSession : public StoreSession {
 public:
  explicit PostgresSession(const std::string& uri) : uri_(uri) {
    conn_ = PQconnectdb(uri.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      // The text belongs to the connection, so it is copied before PQfinish frees it.
      std::string msg = PQerrorMessage(conn_);
      PQfinish(conn_);
      conn_ = nullptr;
      throw StoreFailure("cannot connect to PostgreSQL: " + msg);
    }
    // Keeps notices, such as the one CREATE TABLE IF NOT EXISTS gives for a table that is already
    // there, off the server's error output.
    Run("SET client_min_messages TO warning", {});
  }
  ~PostgresSession() override {
    if (conn_) PQfinish(conn_);
  }
  PostgresSession(const PostgresSession&) = delete;
  PostgresSession& operator=(const PostgresSession&) = delete;

  std::vector<SqlRow> Query(std::string_view sql, const std::vector<SqlValue>& params) override {
    return Run(std::string(sql), params);
  }
  // The advisory lock belongs to the transaction: COMMIT or ROLLBACK releases it, so there is no
  // unlock call. It holds back only those who ask for the same lock, which RowLocks writers do
  // not.
  void BeginWrite(WriteScope scope) override {
    Run("BEGIN", {});
    // One exclusive writer at a time across every server process on this database,
    // so a unit is never handed out twice; uploads lock only their unit's row.
    if (scope == WriteScope::Exclusive) Run("SELECT pg_advisory_xact_lock(5419001)", {});
  }
  // Callers append this to a SELECT; the rows it returns then stay locked until the transaction
  // ends.
  const char* ForUpdate() const override { return " FOR UPDATE"; }
  void Commit() override { Run("COMMIT", {}); }
  void Rollback() override { Run("ROLLBACK", {}); }

 private:
  std::vector<SqlRow> Run(const std::string& sql, const std::vector<SqlValue>& params) {
    // values points into texts, so texts gets its full size at once and never moves its strings. A
    // parameter that is neither integer nor string keeps its null pointer, which libpq sends as
    // SQL NULL.
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (auto* n = std::get_if<std::int64_t>(&params[i])) {
        texts[i] = std::to_string(*n);
        values[i] = texts[i].c_str();
      } else if (auto* s = std::get_if<std::string>(&params[i])) {
        texts[i] = *s;
        values[i] = texts[i].c_str();
      }
    }
    PGresult* res = Execute(sql, values);
    // Frees the result on every way out, the throws below included.
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{res};
    const ExecStatusType status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string msg = PQerrorMessage(conn_);
      // The connection is tested before the SQLSTATE, because a statement cannot simply run again
      // on a connection that is gone.
      if (PQstatus(conn_) != CONNECTION_OK)
        throw StoreFailure("PostgreSQL connection lost: " + msg);
      const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
      // Deadlock detected, serialisation failure: the transaction may run again.
      if (state && (std::string_view(state) == "40P01" || std::string_view(state) == "40001"))
        throw StoreConflict("PostgreSQL: " + msg);
      throw std::runtime_error("PostgreSQL: " + msg);
    }
    std::vector<SqlRow> rows;
    // A command that returns no rows has zero tuples, so the caller gets an empty vector.
    const int count = PQntuples(res), columns = PQnfields(res);
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      SqlRow row;
      for (int c = 0; c < columns; ++c) {
        // PQgetvalue gives an empty string for NULL as well, so only this test tells the two
        // apart. Other values, integers included, enter the row as text.
        if (PQgetisnull(res, r, c))
          row.values.emplace_back(nullptr);
        else
          row.values.emplace_back(
              std::string(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c))));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Statements that read or change rows are prepared once per connection; the
  // server runs the same few over and over.
  PGresult* Execute(const std::string& sql, const std::vector<const char*>& values) {
    const bool preparable = sql.rfind("SELECT", 0) == 0 || sql.rfind("INSERT", 0) == 0 ||
                            sql.rfind("UPDATE", 0) == 0 || sql.rfind("DELETE", 0) == 0;
    if (!preparable)
      return PQexecParams(conn_, NumberPlaceholders(sql).c_str(), static_cast<int>(values.size()),
                          nullptr, values.data(), nullptr, nullptr, 0);
    // The key is the text before numbering, so a statement is reused only when its SQL is the same
    // character for character.
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      // Names run s0, s1 and so on. A failed PQprepare adds nothing to the map, so its name is
      // free for the next attempt.
      const std::string name = "s" + std::to_string(prepared_.size());
      PGresult* made = PQprepare(conn_, name.c_str(), NumberPlaceholders(sql).c_str(),
                                 static_cast<int>(values.size()), nullptr);
      const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
      if (!ok) return made;  // reported by the caller like any failed statement
      PQclear(made);
      it = prepared_.emplace(sql, name).first;
    }
    return PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                          nullptr, nullptr, 0);
  }

  std::string uri_;
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;
};

// A fixed pool: each request thread borrows one connection for one operation.
class PostgresEngine : public StoreEngine {
 public:
  // Connects all sessions up front, so an unreachable database shows when the engine is made. The
  // count must be at least 1, since Acquire waits for an idle session.
  PostgresEngine(const std::string& uri, int connections) {
    for (int i = 0; i < connections; ++i) {
      sessions_.push_back(std::make_unique<PostgresSession>(uri));
      idle_.push_back(sessions_.back().get());
    }
  }

  // Blocks while all sessions are lent out. A thread should give up its lease before it asks for
  // another, or threads that each hold one could wait for each other without end.
  Lease Acquire() override {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return !idle_.empty(); });
    StoreSession* s = idle_.back();
    idle_.pop_back();
    return Lease(*this, s);
  }

  // One statement per string, because PQexecParams takes no more than one at a time. The key of
  // results allows one row per user and unit.
  std::vector<std::string> Schema() const override {
    return {
        "CREATE TABLE IF NOT EXISTS users("
        " name TEXT PRIMARY KEY, pwhash TEXT NOT NULL, email TEXT, country TEXT,"
        " credit BIGINT NOT NULL DEFAULT 0, downloads BIGINT NOT NULL DEFAULT 0,"
        " uploads BIGINT NOT NULL DEFAULT 0)",
        "CREATE TABLE IF NOT EXISTS workunits("
        " seq BIGSERIAL PRIMARY KEY, id TEXT UNIQUE NOT NULL,"
        " param BIGINT NOT NULL, from_pos BIGINT NOT NULL, to_pos BIGINT NOT NULL,"
        " assigned_user TEXT, expires_at BIGINT, done INTEGER NOT NULL DEFAULT 0,"
        " high BIGINT, mid BIGINT, low BIGINT, opn BIGINT, cputime BIGINT,"
        " uploaded_by TEXT, uploaded_at BIGINT)",
        "CREATE TABLE IF NOT EXISTS results("
        " unit_id TEXT NOT NULL, user_name TEXT NOT NULL, expires_at BIGINT NOT NULL,"
        " status INTEGER NOT NULL DEFAULT 0, high BIGINT, mid BIGINT, low BIGINT,"
        " opn BIGINT, cputime BIGINT, uploaded_at BIGINT, width BIGINT NOT NULL DEFAULT 0,"
        " PRIMARY KEY(unit_id, user_name))",
    };
  }

  // The catalogue holds unquoted names in lower case, so table and column must be given that way.
  bool HasColumn(StoreSession& session, const std::string& table,
                 const std::string& column) override {
    return !session
                .Query(
                    "SELECT 1 FROM information_schema.columns"
                    " WHERE table_schema = current_schema() AND table_name = ?"
                    " AND column_name = ?",
                    {table, column})
                .empty();
  }

  std::string Name() const override { return "postgresql"; }

 protected:
  void Release(StoreSession* s) override {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(s);
    }
    // Notified after the mutex is free, so the woken thread need not wait for it. One returned
    // session serves one waiter.
    available_.notify_one();
  }

 private:
  // Owns the sessions for the engine's whole life; idle_ merely points at those not lent out.
  std::vector<std::unique_ptr<PostgresSession>> sessions_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<StoreSession*> idle_;
};

}  // namespace

// The engine class is local to this file, so other code gets one here and sees only the
// StoreEngine interface.
std::unique_ptr<StoreEngine> OpenPostgresEngine(const std::string& uri, int connections) {
  return std::make_unique<PostgresEngine>(uri, connections);
}

}  // namespace velmorant::server
