#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "LoginCache.h"
#include "StoreEngine.h"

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

// How results earn credit.
struct ValidationPolicy {
  int quorum = 1;            // agreeing results of different users a unit needs
  int maxInProgress = 16;    // units one user may hold at once (eight processors and a cache)
  double verifyShare = 3.0;  // percent of validated units the server recomputes itself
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

struct HandOutAnswer {
  enum class Kind { Unit, NoneLeft, LimitReached };
  Kind kind = Kind::NoneLeft;
  HandedOut unit;
};

struct UploadResult {
  std::int64_t high = 0, mid = 0, low = 0, opn = 0, cpuTime = 0;
};

enum class UploadOutcome {
  Accepted,         // credited, or waiting for the quorum
  AcceptedExpired,  // the same, after the unit's lifetime ran out
  AlreadyUploaded,  // this user's result for the unit is in
  NotYours,         // the unit was never handed to this user
  Refused,          // the result fails the plain checks
  Unknown,          // no such unit
};

// A validated unit the server recomputes itself.
struct VerificationJob {
  std::string id;
  std::int64_t param = 0, from = 0, to = 0;
  UploadResult claimed;
};

struct UserFigures {
  std::string name;
  std::int64_t credit = 0;
  std::int64_t pending = 0;
};

struct ProjectFigures {
  std::int64_t users = 0;
  std::int64_t unitsDone = 0;
  std::int64_t unitsInProgress = 0;
  std::int64_t credit = 0;
  std::int64_t pendingCredit = 0;
  std::int64_t resultsRejected = 0;  // refused, outvoted or caught by recomputation
  std::vector<UserFigures> top;
};

// True when the result could come from computing [from, to) with `param`: no
// negative figures, no more primes than the range can hold, and for the powers 0
// and 1 a sum that the counted primes can make.
bool PassesPlainChecks(std::int64_t param, std::int64_t from, std::int64_t to,
                       const UploadResult& result);

// Users, work units, results and credit behind one engine (a SQLite file or a
// PostgreSQL database); every change is one transaction, so a server killed at any
// moment restarts with a consistent store, and several servers can share one
// PostgreSQL database. Thread-safe.
class ProjectStore {
 public:
  ProjectStore(const std::string& location, const Computation& computation,
               ValidationPolicy policy = {});
  ProjectStore(std::unique_ptr<StoreEngine> engine, const Computation& computation,
               ValidationPolicy policy = {});
  ProjectStore(const ProjectStore&) = delete;
  ProjectStore& operator=(const ProjectStore&) = delete;

  // false when the name, or a name that differs from it only in case, is taken.
  bool AddUser(const std::string& name, const std::string& password, const std::string& email,
               const std::string& country);
  // An unknown name costs one full password hash, as a wrong password does.
  bool CheckLogin(const std::string& name, const std::string& password);
  std::optional<Account> GetAccount(const std::string& name);

  // A unit the user does not hold yet and that needs another result (a fresh one, or
  // one whose holder let its lifetime run out, or one whose results disagree).
  HandOutAnswer HandOut(const std::string& name, std::int64_t now);
  UploadOutcome Upload(const std::string& name, const std::string& id, const UploadResult& result,
                       std::int64_t now);

  // The next validated unit picked for recomputation, claimed by this caller.
  std::optional<VerificationJob> ClaimVerification();
  // Records the server's own result: results that disagree with it lose their
  // credit, results that agree gain it. Returns the number of results that lost it.
  int FinishVerification(const VerificationJob& job, const UploadResult& correct);

  ProjectFigures Figures(int topUsers, std::int64_t now);
  const ValidationPolicy& Policy() const { return policy_; }
  std::string EngineName() const { return engine_->Name(); }

 private:
  void CreateSchema();
  UploadOutcome UploadOnce(const std::string& name, const std::string& id,
                           const UploadResult& result, std::int64_t now);
  bool PickForVerification();
  std::int64_t Lifetime() const;

  std::unique_ptr<StoreEngine> engine_;
  Computation computation_;
  ValidationPolicy policy_;
  LoginCache logins_;
  std::mutex randomMutex_;
  std::mt19937_64 random_;
};

}  // namespace velmorant::server
