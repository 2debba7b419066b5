#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velmorant::server {

// The computation the server splits into work units: [start, start + units*width)
// in steps of width, each unit computed with `param`. units 0 means no end.
struct Computation {
  std::int64_t param = 1;
  std::int64_t start = 2;
  std::int64_t width = 1000000;
  std::int64_t units = 0;
  std::int32_t lifetimeHours = 24;
  std::int64_t expireSeconds = -1;  // < 0: lifetimeHours * 3600
};

struct Account {
  std::int64_t credit = 0;
  std::int32_t downloads = 0;
  std::int32_t uploads = 0;
};

struct HandedOut {
  std::string id;
  std::int64_t param = 0, from = 0, to = 0;
  std::int32_t lifetimeHours = 0;
};

struct UploadResult {
  std::int64_t high = 0, mid = 0, low = 0, opn = 0, cpuTime = 0;
};

enum class UploadOutcome { Accepted, AcceptedExpired, AlreadyUploaded, Unknown };

// Users, work units and credit in one SQLite file; every change is one transaction,
// so a server killed at any moment restarts with a consistent store.
class ProjectStore {
 public:
  ProjectStore(const std::string& path, const Computation& computation);
  ~ProjectStore();
  ProjectStore(const ProjectStore&) = delete;
  ProjectStore& operator=(const ProjectStore&) = delete;

  // false when the name is taken.
  bool AddUser(const std::string& name, const std::string& password, const std::string& email,
               const std::string& country);
  bool CheckLogin(const std::string& name, const std::string& password);
  std::optional<Account> GetAccount(const std::string& name);

  // A unit no other user holds (a fresh one, or one whose lifetime ran out), assigned
  // to `name`; nullopt when the computation has no unit left to hand out.
  std::optional<HandedOut> HandOut(const std::string& name, std::int64_t now);
  UploadOutcome Upload(const std::string& name, const std::string& id, const UploadResult& result,
                       std::int64_t now);

 private:
  void Exec(const char* sql);
  sqlite3* db_ = nullptr;
  Computation computation_;
  std::mutex mutex_;
};

}  // namespace velmorant::server
