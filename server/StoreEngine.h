#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmorant::server {

// A failure after which the store can no longer be trusted (its file vanished, its
// database went away): the server stops serving instead of answering success.
class StoreFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Two transactions that got in each other's way; the one that fails may run again.
class StoreConflict : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

// Exclusive: one such transaction at a time among every server process that shares
// the database (for choosing units and names). RowLocks: the transaction locks the
// rows it reads with ForUpdate() and runs beside others.
enum class WriteScope { Exclusive, RowLocks };

struct SqlRow {
  std::vector<SqlValue> values;

  bool IsNull(std::size_t i) const { return std::holds_alternative<std::nullptr_t>(values.at(i)); }
  std::int64_t Int(std::size_t i) const;
  std::string Text(std::size_t i) const;
};

// One connection of an engine, used by one thread at a time. Statements use "?" for
// their parameters; an engine with another placeholder syntax rewrites them.
class StoreSession {
 public:
  virtual ~StoreSession() = default;
  virtual std::vector<SqlRow> Query(std::string_view sql, const std::vector<SqlValue>& params) = 0;
  virtual void BeginWrite(WriteScope scope) = 0;
  // Appended to a SELECT inside a RowLocks transaction: locks the rows it reads.
  virtual const char* ForUpdate() const = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
};

// Lends out sessions; the lease gives the session back when it ends.
class StoreEngine {
 public:
  class Lease {
   public:
    Lease(StoreEngine& engine, StoreSession* session) : engine_(&engine), session_(session) {}
    ~Lease() {
      if (session_) engine_->Release(session_);
    }
    Lease(Lease&& other) noexcept : engine_(other.engine_), session_(other.session_) {
      other.session_ = nullptr;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    StoreSession* operator->() const { return session_; }
    StoreSession& operator*() const { return *session_; }

   private:
    StoreEngine* engine_;
    StoreSession* session_;
  };

  virtual ~StoreEngine() = default;
  // Throws StoreFailure when the store is gone.
  virtual Lease Acquire() = 0;
  // The statements that create the tables this engine lacks (its own column types).
  virtual std::vector<std::string> Schema() const = 0;
  virtual bool HasColumn(StoreSession& session, const std::string& table,
                         const std::string& column) = 0;
  virtual std::string Name() const = 0;

 protected:
  virtual void Release(StoreSession* session) = 0;
};

// "postgresql://..." or "postgres://..." opens PostgreSQL; anything else is a SQLite file.
std::unique_ptr<StoreEngine> OpenStoreEngine(const std::string& location);
std::unique_ptr<StoreEngine> OpenSqliteEngine(const std::string& path);
std::unique_ptr<StoreEngine> OpenPostgresEngine(const std::string& uri, int connections);

// Rolls back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(StoreSession& session, WriteScope scope = WriteScope::Exclusive)
      : session_(session) {
    session_.BeginWrite(scope);
  }
  ~WriteTransaction() {
    if (!done_) {
      try {
        session_.Rollback();
      } catch (...) {
      }
    }
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit() {
    session_.Commit();
    done_ = true;
  }

 private:
  StoreSession& session_;
  bool done_ = false;
};

}  // namespace velmorant::server
