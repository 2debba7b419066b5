/*
 * Hands out ranges of a long computation, collects the results users send back and decides which
 * of them earn credit, with all of that state in SQL tables. HandOut writes an in-progress row for
 * the user, Upload fills it and credits a unit once enough equal results are in, and a random
 * share of those units goes on to ClaimVerification and FinishVerification, where the server's own
 * result can move the credit. The count of agreeing results that Upload leaves on a unit is what
 * HandOut reads to decide whether it goes out again. Changes take effect at Commit; the early
 * returns without one come before any write.
 */
#include "ProjectStore.h"

#include <algorithm>

#include "PasswordHash.h"
#include "UserRules.h"

namespace velmorant::server {

namespace {

// Result states in the results table.
enum ResultStatus : std::int64_t {
  // These numbers are stored in the tables, and some SQL texts here spell out 0 and 2, so existing
  // values must keep their meaning.
  kInProgress = 0,  // handed out, no result yet
  kPending = 1,     // uploaded, waiting for the quorum
  kCredited = 2,    // agrees with the quorum (and with the server's own result, if computed)
  kOutvoted = 3,    // disagrees with the quorum
  kRefused = 4,     // failed the plain checks
  kCaught = 5,      // credited, then found wrong by the server's own computation
};

// Verification states of a validated unit.
enum VerifyState : std::int64_t {
  // Matches the column's default, so units from before the column existed count as not picked. A
  // picked unit goes from queued to claimed and ends as confirmed or corrected.
  kNotPicked = 0,
  kQueued = 1,
  kClaimed = 2,
  kConfirmed = 3,
  kCorrected = 4,
};

using Params = std::vector<SqlValue>;

// Reads a single figure. No row and NULL both give 0, which covers SUM over an empty set.
std::int64_t Int(StoreSession& s, std::string_view sql, const Params& params) {
  auto rows = s.Query(sql, params);
  return rows.empty() || rows[0].IsNull(0) ? 0 : rows[0].Int(0);
}

// found tells an unknown name from an account whose figures are all 0.
Account ReadAccount(StoreSession& s, const std::string& name, bool& found) {
  auto rows = s.Query("SELECT credit, downloads, uploads FROM users WHERE name = ?", {name});
  found = !rows.empty();
  if (!found) return {};
  return {rows[0].Int(0), static_cast<std::int32_t>(rows[0].Int(1)),
          static_cast<std::int32_t>(rows[0].Int(2))};
}

using U128 = unsigned __int128;

}  // namespace

bool PassesPlainChecks(std::int64_t param, std::int64_t from, std::int64_t to,
                       const UploadResult& r) {
  // Negative counts must be out before the casts below, which would turn them into huge unsigned
  // ones.
  if (r.opn < 0 || r.cpuTime < 0 || to < from) return false;
  // A range of width 1000000 may report at most 500002 primes. The 2 on top covers short ranges:
  // [2, 4) has width 2 and holds both 2 and 3.
  const auto width = static_cast<std::uint64_t>(to - from);
  // At most every other number of a range is prime (and 2 beside 3).
  if (static_cast<std::uint64_t>(r.opn) > width / 2 + 2) return false;
  // The three words form one unsigned number, high word first, so a negative word is no error: its
  // sign bit is just the top bit of 64.
  const auto high = static_cast<std::uint64_t>(r.high), mid = static_cast<std::uint64_t>(r.mid),
             low = static_cast<std::uint64_t>(r.low);
  // Without primes the sum is empty, and so 0 for every power.
  if (r.opn == 0) return high == 0 && mid == 0 && low == 0;
  const auto count = static_cast<std::uint64_t>(r.opn);
  // Each prime to the power 0 adds 1, so the sum must equal the count.
  if (param == 0) return high == 0 && mid == 0 && low == count;
  if (param == 1 && from >= 0) {
    // The sum of `count` primes in [from, to) lies between count*from and count*(to-1),
    // and both fit 128 bits, so the top word must be 0.
    const U128 sum = (static_cast<U128>(mid) << 64) | low;
    // For [10, 20) with 4 primes the sum must lie from 40 to 76; the true one, 11+13+17+19 = 60,
    // does. No prime is below 2, so a range that starts at 0 or 1 is bounded from 2.
    const U128 least =
        static_cast<U128>(count) * static_cast<std::uint64_t>(std::max<std::int64_t>(from, 2));
    const U128 most = static_cast<U128>(count) * static_cast<std::uint64_t>(to - 1);
    return high == 0 && sum >= least && sum <= most;
  }
  // Other powers get no check of the sum; only the tests on the count above apply to them.
  return true;
}

ProjectStore::ProjectStore(const std::string& location, const Computation& computation,
                           ValidationPolicy policy)
    : ProjectStore(OpenStoreEngine(location), computation, policy) {}

ProjectStore::ProjectStore(std::unique_ptr<StoreEngine> engine, const Computation& computation,
                           ValidationPolicy policy)
    : engine_(std::move(engine)),
      computation_(computation),
      policy_(policy),
      random_(std::random_device{}()) {
  // With a quorum of 0 HandOut could never find a unit short of results, so an abandoned one would
  // stay abandoned; a limit of 0 would turn every user away.
  policy_.quorum = std::max(policy_.quorum, 1);
  policy_.maxInProgress = std::max(policy_.maxInProgress, 1);
  CreateSchema();
}

// Runs at every start, on new and existing stores alike, so each step must do no harm when its
// work is already done. It is one transaction, so the steps take effect together.
void ProjectStore::CreateSchema() {
  auto s = engine_->Acquire();
  WriteTransaction tx(*s);
  for (const std::string& sql : engine_->Schema()) s->Query(sql, {});
  // Stores written by older servers lack these columns; ADD COLUMN keeps their rows.
  struct Column {
    const char *table, *name, *type;
  } added[] = {{"users", "name_key", "TEXT"},
               {"workunits", "agreeing", "INTEGER NOT NULL DEFAULT 0"},
               {"workunits", "verify_state", "INTEGER NOT NULL DEFAULT 0"}};
  for (const Column& c : added)
    if (!engine_->HasColumn(*s, c.table, c.name))
      s->Query(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.name + " " + c.type, {});
  // The folding is done in C++, so that these keys equal the ones AddUser makes. AddUser fills the
  // column itself, so later starts find nothing to do.
  for (const SqlRow& row : s->Query("SELECT name FROM users WHERE name_key IS NULL", {}))
    s->Query("UPDATE users SET name_key = ? WHERE name = ?", {FoldName(row.Text(0)), row.Text(0)});
  // Units an older server handed out or credited get their holder's result row.
  s->Query(
      "INSERT INTO results(unit_id, user_name, expires_at, status, high, mid, low, opn, cputime,"
      " uploaded_at, width)"
      " SELECT id, COALESCE(uploaded_by, assigned_user), COALESCE(expires_at, 0),"
      " CASE WHEN done = 1 THEN 2 ELSE 0 END, high, mid, low, opn, cputime, uploaded_at,"
      " to_pos - from_pos FROM workunits w"
      " WHERE COALESCE(uploaded_by, assigned_user) IS NOT NULL"
      " AND NOT EXISTS (SELECT 1 FROM results r WHERE r.unit_id = w.id)",
      {});
  // The indexes come last because two of them cover columns that may have been added just above.
  for (const char* sql : {
           "CREATE INDEX IF NOT EXISTS users_by_key ON users(name_key)",
           "CREATE INDEX IF NOT EXISTS workunits_open ON workunits(done, seq)",
           "CREATE INDEX IF NOT EXISTS workunits_end ON workunits(to_pos)",
           "CREATE INDEX IF NOT EXISTS workunits_verify ON workunits(verify_state)",
           "CREATE INDEX IF NOT EXISTS results_by_user ON results(user_name, status)",
       })
    s->Query(sql, {});
  // A recomputation that a stopped server left unfinished is taken up again.
  s->Query("UPDATE workunits SET verify_state = ? WHERE verify_state = ?", {kQueued, kClaimed});
  tx.Commit();
}

// With the defaults this is 24 * 3600 = 86400 seconds. An expireSeconds of 0 is a real setting,
// not "unset": such a hold lasts only through the second it was given in. The hours are widened to
// 64 bits before they are multiplied.
std::int64_t ProjectStore::Lifetime() const {
  return computation_.expireSeconds >= 0 ? computation_.expireSeconds
                                         : std::int64_t(computation_.lifetimeHours) * 3600;
}

// The draw lies in [0, 100), so a share of 3.0 picks about 3 units in 100 and a share of 100 picks
// each one. Drawing changes the generator's state, hence the mutex.
bool ProjectStore::PickForVerification() {
  if (policy_.verifyShare <= 0) return false;
  std::lock_guard lock(randomMutex_);
  return std::uniform_real_distribution<double>(0, 100)(random_) < policy_.verifyShare;
}

bool ProjectStore::AddUser(const std::string& name, const std::string& password,
                           const std::string& email, const std::string& country) {
  // The costly hash is made before the store is touched.
  const std::string hash = HashPassword(password);
  const std::string key = FoldName(name);
  auto s = engine_->Acquire();
  WriteTransaction tx(*s);
  // The index on name_key is not unique, so nothing but this test keeps out a second spelling of a
  // name. Test and insert must therefore stay in one transaction.
  if (!s->Query("SELECT 1 FROM users WHERE name = ? OR name_key = ?", {name, key}).empty())
    return false;
  s->Query("INSERT INTO users(name, pwhash, email, country, name_key) VALUES(?,?,?,?,?)",
           {name, hash, email, country, key});
  tx.Commit();
  return true;
}

bool ProjectStore::CheckLogin(const std::string& name, const std::string& password) {
  // A remembered login needs neither the store nor the slow hash.
  if (logins_.Contains(name, password)) return true;
  std::optional<std::string> stored;
  {
    // The block ends the lease before the hashing starts, and so also before the upgrade below
    // takes a lease of its own.
    auto s = engine_->Acquire();
    auto rows = s->Query("SELECT pwhash FROM users WHERE name = ?", {name});
    if (!rows.empty()) stored = rows[0].Text(0);
  }
  // Outside the store: the hash is the slow part and must not queue other requests.
  if (!stored) {
    VerifyPassword(password, DecoyHash());
    return false;
  }
  if (!VerifyPassword(password, *stored)) return false;
  if (NeedsRehash(*stored)) {
    const std::string upgraded = HashPassword(password);
    auto s = engine_->Acquire();
    WriteTransaction tx(*s);
    // Matching the old hash as well means that a hash changed since it was read is left alone: the
    // update then finds no row.
    s->Query("UPDATE users SET pwhash = ? WHERE name = ? AND pwhash = ?",
             {upgraded, name, *stored});
    tx.Commit();
  }
  // Reached only after a good check, so wrong passwords are never remembered.
  logins_.Remember(name, password);
  return true;
}

std::optional<Account> ProjectStore::GetAccount(const std::string& name) {
  auto s = engine_->Acquire();
  bool found = false;
  Account a = ReadAccount(*s, name, found);
  if (!found) return std::nullopt;
  return a;
}

HandOutAnswer ProjectStore::HandOut(const std::string& name, std::int64_t now) {
  auto s = engine_->Acquire();
  WriteTransaction tx(*s);
  HandOutAnswer answer;
  // Only holds still within their lifetime count, so a user who abandoned units can get new ones
  // once those run out.
  if (Int(*s, "SELECT COUNT(*) FROM results WHERE user_name = ? AND status = ? AND expires_at >= ?",
          {name, kInProgress, now}) >= policy_.maxInProgress) {
    answer.kind = HandOutAnswer::Kind::LimitReached;
    return answer;
  }
  // With a quorum of 2, a unit with one pending result and one running hold is passed over, as 1 +
  // 1 < 2 fails; when the hold runs out, 1 + 0 < 2 brings it back. A user who has a running hold
  // or has sent a result is left out, so a quorum is made of different users.
  HandedOut& unit = answer.unit;
  // A unit needs as many more results as its largest agreeing group lacks; those
  // in progress count towards them until their lifetime runs out.
  auto rows = s->Query(
      "SELECT w.id, w.param, w.from_pos, w.to_pos FROM workunits w WHERE w.done = 0"
      " AND NOT EXISTS (SELECT 1 FROM results r WHERE r.unit_id = w.id AND r.user_name = ?"
      "  AND (r.status <> 0 OR r.expires_at >= ?))"
      " AND w.agreeing + (SELECT COUNT(*) FROM results r WHERE r.unit_id = w.id"
      "  AND r.status = 0 AND r.expires_at >= ?) < ?"
      " ORDER BY w.seq LIMIT 1",
      {name, now, now, std::int64_t{policy_.quorum}});
  if (!rows.empty()) {
    unit = {rows[0].Text(0), rows[0].Int(1), rows[0].Int(2), rows[0].Int(3), 0};
  } else {
    // Units are cut one after the other from the start, so the last end says how far
    // the computation has come (an index lookup, where counting rows would read them all).
    auto last = s->Query("SELECT MAX(to_pos) FROM workunits", {});
    // MAX over an empty table still returns one row, holding NULL, so last[0] exists even before
    // the first unit.
    const bool none = last[0].IsNull(0);
    unit.from = none ? computation_.start : last[0].Int(0);
    // With start 2, width 1000000 and 3 units, the computation ends at 3000002. The answer's kind
    // is still NoneLeft here, so it can be returned as it is.
    if (computation_.units > 0 &&
        unit.from >= computation_.start + computation_.units * computation_.width)
      return answer;
    unit.param = computation_.param;
    unit.to = unit.from + computation_.width;
    // Power 1 from 2 gives "vm-1-2". The start moves on with every new unit, which keeps the ids
    // apart.
    unit.id = "vm-" + std::to_string(unit.param) + "-" + std::to_string(unit.from);
    s->Query("INSERT INTO workunits(id, param, from_pos, to_pos) VALUES(?,?,?,?)",
             {unit.id, unit.param, unit.from, unit.to});
  }
  const std::int64_t expires = now + Lifetime();
  // The user's own expired hold on the unit is renewed, not doubled.
  s->Query("DELETE FROM results WHERE unit_id = ? AND user_name = ?", {unit.id, name});
  // This row is what entitles the user to upload; without it UploadOnce answers NotYours. The
  // width is kept here so that pending credit can be summed from results alone.
  s->Query("INSERT INTO results(unit_id, user_name, expires_at, status, width) VALUES(?,?,?,?,?)",
           {unit.id, name, expires, kInProgress, unit.to - unit.from});
  s->Query("UPDATE workunits SET assigned_user = ?, expires_at = ? WHERE id = ?",
           {name, expires, unit.id});
  s->Query("UPDATE users SET downloads = downloads + 1 WHERE name = ?", {name});
  tx.Commit();
  unit.lifetimeHours = computation_.lifetimeHours;
  answer.kind = HandOutAnswer::Kind::Unit;
  return answer;
}

UploadOutcome ProjectStore::Upload(const std::string& name, const std::string& id,
                                   const UploadResult& r, std::int64_t now) {
  // Uploads of different units run side by side; two that lock the same users in
  // turn may meet in a deadlock, and the one the database gives up runs again.
  for (int attempt = 1;; ++attempt) {
    // Each attempt takes a new lease and transaction and reads everything again, so nothing from
    // the failed one carries over. The fifth conflict in a row goes to the caller.
    try {
      return UploadOnce(name, id, r, now);
    } catch (const StoreConflict&) {
      if (attempt >= 5) throw;
    }
  }
}

UploadOutcome ProjectStore::UploadOnce(const std::string& name, const std::string& id,
                                       const UploadResult& r, std::int64_t now) {
  auto s = engine_->Acquire();
  WriteTransaction tx(*s, WriteScope::RowLocks);
  // Locking the unit's row first makes uploads for the same unit wait for each other. Each then
  // counts the results of those before it, and the quorum is reached once.
  auto units = s->Query(std::string("SELECT param, from_pos, to_pos, done, high, mid, low, opn"
                                    " FROM workunits WHERE id = ?") +
                            s->ForUpdate(),
                        {id});
  if (units.empty()) return UploadOutcome::Unknown;
  const SqlRow& unit = units[0];
  // The width of the range is also the credit the unit earns each user who agrees.
  const std::int64_t width = unit.Int(2) - unit.Int(1);
  auto mine = s->Query("SELECT status, expires_at FROM results WHERE unit_id = ? AND user_name = ?",
                       {id, name});
  if (mine.empty()) return UploadOutcome::NotYours;
  if (mine[0].Int(0) != kInProgress) return UploadOutcome::AlreadyUploaded;
  // A late result is still taken while the unit is open; this only changes the answer. The second
  // expires_at itself still counts as in time.
  const bool expired = mine[0].Int(1) < now;
  if (unit.Int(3) != 0) {
    // The unit reached its quorum meanwhile (it went out again after this user's
    // lifetime ran out): as before, the later result is one too many and earns nothing,
    // and the hold no longer counts against the user's share.
    s->Query("DELETE FROM results WHERE unit_id = ? AND user_name = ?", {id, name});
    tx.Commit();
    return UploadOutcome::AlreadyUploaded;
  }
  const Params values{r.high, r.mid, r.low, r.opn, r.cpuTime, now};
  // The parameters must follow the placeholders' order: status, the six values, then unit and
  // user.
  auto record = [&](std::int64_t status) {
    Params p{status};
    p.insert(p.end(), values.begin(), values.end());
    p.push_back(id);
    p.push_back(name);
    s->Query(
        "UPDATE results SET status = ?, high = ?, mid = ?, low = ?, opn = ?, cputime = ?,"
        " uploaded_at = ? WHERE unit_id = ? AND user_name = ?",
        p);
  };
  // A refused result keeps its row, so HandOut will not give this user the unit again. It counts
  // neither as an upload nor towards the quorum.
  if (!PassesPlainChecks(unit.Int(0), unit.Int(1), unit.Int(2), r)) {
    record(kRefused);
    tx.Commit();
    return UploadOutcome::Refused;
  }
  s->Query("UPDATE users SET uploads = uploads + 1 WHERE name = ?", {name});
  // Stored before the count below, so this result counts itself; with a quorum of 1 it is credited
  // at once.
  record(kPending);
  // The computing time is left out, since it differs between machines that reach the same result.
  const Params same{id, std::int64_t{kPending}, r.high, r.mid, r.low, r.opn};
  const std::int64_t agreeing =
      Int(*s,
          "SELECT COUNT(*) FROM results WHERE unit_id = ? AND status = ? AND high = ?"
          " AND mid = ? AND low = ? AND opn = ?",
          same);
  if (agreeing >= policy_.quorum) {
    // The order matters: credit goes to rows still pending, then those rows become credited, and
    // whatever is pending after that was outvoted. With a quorum of 2 and width 1000000, two equal
    // results earn 1000000 each and a third that differs earns nothing.
    s->Query(
        "UPDATE users SET credit = credit + ? WHERE name IN (SELECT user_name FROM results"
        " WHERE unit_id = ? AND status = ? AND high = ? AND mid = ? AND low = ? AND opn = ?)",
        {width, id, std::int64_t{kPending}, r.high, r.mid, r.low, r.opn});
    s->Query(
        "UPDATE results SET status = ? WHERE unit_id = ? AND status = ? AND high = ? AND mid = ?"
        " AND low = ? AND opn = ?",
        {std::int64_t{kCredited}, id, std::int64_t{kPending}, r.high, r.mid, r.low, r.opn});
    s->Query("UPDATE results SET status = ? WHERE unit_id = ? AND status = ?",
             {std::int64_t{kOutvoted}, id, std::int64_t{kPending}});
    // done = 1 takes the unit out of HandOut's search for good. Whether the server recomputes it
    // is drawn here, once per unit.
    s->Query(
        "UPDATE workunits SET done = 1, agreeing = ?, high = ?, mid = ?, low = ?, opn = ?,"
        " cputime = ?, uploaded_by = ?, uploaded_at = ?, verify_state = ? WHERE id = ?",
        {agreeing, r.high, r.mid, r.low, r.opn, r.cpuTime, name, now,
         PickForVerification() ? std::int64_t{kQueued} : std::int64_t{kNotPicked}, id});
  } else {
    // Results that disagree leave the largest group short, so the unit goes out again.
    const std::int64_t largest =
        Int(*s,
            "SELECT MAX(n) FROM (SELECT COUNT(*) AS n FROM results WHERE unit_id = ?"
            " AND status = ? GROUP BY high, mid, low, opn) AS g",
            {id, std::int64_t{kPending}});
    // With a quorum of 2 and two results that differ, the largest group is 1, so HandOut sees 1 +
    // 0 < 2 and offers the unit to a third user.
    s->Query("UPDATE workunits SET agreeing = ? WHERE id = ?", {largest, id});
  }
  tx.Commit();
  return expired ? UploadOutcome::AcceptedExpired : UploadOutcome::Accepted;
}

std::optional<VerificationJob> ProjectStore::ClaimVerification() {
  auto s = engine_->Acquire();
  WriteTransaction tx(*s);
  auto rows = s->Query(
      "SELECT id, param, from_pos, to_pos, high, mid, low, opn, cputime FROM workunits"
      " WHERE verify_state = ? ORDER BY seq LIMIT 1",
      {std::int64_t{kQueued}});
  if (rows.empty()) return std::nullopt;
  const SqlRow& u = rows[0];
  VerificationJob job{
      u.Text(0), u.Int(1), u.Int(2), u.Int(3), {u.Int(4), u.Int(5), u.Int(6), u.Int(7), u.Int(8)}};
  // Marked in the same transaction that chose it, so the next caller gets another unit.
  // CreateSchema puts claims that were never finished back in the queue.
  s->Query("UPDATE workunits SET verify_state = ? WHERE id = ?", {std::int64_t{kClaimed}, job.id});
  tx.Commit();
  return job;
}

int ProjectStore::FinishVerification(const VerificationJob& job, const UploadResult& correct) {
  auto s = engine_->Acquire();
  WriteTransaction tx(*s);
  // The computing time plays no part here, just as it plays none in the quorum.
  const bool right = job.claimed.high == correct.high && job.claimed.mid == correct.mid &&
                     job.claimed.low == correct.low && job.claimed.opn == correct.opn;
  int lost = 0;
  if (right) {
    s->Query("UPDATE workunits SET verify_state = ? WHERE id = ?",
             {std::int64_t{kConfirmed}, job.id});
  } else {
    // Say A and B were credited with a wrong sum and C was outvoted with the right one, at width
    // 1000000: A and B lose 1000000 each, C gains 1000000, and the return value is 2.
    const std::int64_t width = job.to - job.from;
    const Params match{job.id, correct.high, correct.mid, correct.low, correct.opn};
    auto wrong = s->Query(
        "SELECT user_name FROM results WHERE unit_id = ? AND status = ?"
        " AND NOT (high = ? AND mid = ? AND low = ? AND opn = ?)",
        {job.id, std::int64_t{kCredited}, correct.high, correct.mid, correct.low, correct.opn});
    for (const SqlRow& w : wrong) {
      s->Query("UPDATE users SET credit = credit - ? WHERE name = ?", {width, w.Text(0)});
      // The new status keeps the row out of the search for credited results, so the same credit is
      // not taken twice.
      s->Query("UPDATE results SET status = ? WHERE unit_id = ? AND user_name = ?",
               {std::int64_t{kCaught}, job.id, w.Text(0)});
      ++lost;
    }
    // Results that were outvoted by a wrong majority but match the server's own earn
    // their credit now.
    Params right{std::int64_t{kOutvoted}};
    // The query wants the status first, then the unit and the four figures in the order match
    // holds them.
    right.insert(right.end(), match.begin(), match.end());
    auto vindicated = s->Query(
        "SELECT user_name FROM results WHERE status = ? AND unit_id = ? AND high = ? AND mid = ?"
        " AND low = ? AND opn = ?",
        right);
    for (const SqlRow& v : vindicated) {
      s->Query("UPDATE users SET credit = credit + ? WHERE name = ?", {width, v.Text(0)});
      s->Query("UPDATE results SET status = ? WHERE unit_id = ? AND user_name = ?",
               {std::int64_t{kCredited}, job.id, v.Text(0)});
    }
    // The unit takes over the server's figures, while cputime and uploaded_by still tell of the
    // upload that completed the quorum.
    s->Query(
        "UPDATE workunits SET verify_state = ?, high = ?, mid = ?, low = ?, opn = ? WHERE id = ?",
        {std::int64_t{kCorrected}, correct.high, correct.mid, correct.low, correct.opn, job.id});
  }
  tx.Commit();
  return lost;
}

ProjectFigures ProjectStore::Figures(int topUsers, std::int64_t now) {
  auto s = engine_->Acquire();
  ProjectFigures f;
  f.users = Int(*s, "SELECT COUNT(*) FROM users", {});
  f.credit = Int(*s, "SELECT SUM(credit) FROM users", {});
  f.unitsDone = Int(*s, "SELECT COUNT(*) FROM workunits WHERE done = 1", {});
  // Several users may hold the same unit, so DISTINCT counts it once.
  f.unitsInProgress = Int(*s,
                          "SELECT COUNT(DISTINCT unit_id) FROM results r JOIN workunits w"
                          " ON w.id = r.unit_id WHERE w.done = 0 AND r.status = ?"
                          " AND r.expires_at >= ?",
                          {std::int64_t{kInProgress}, now});
  // This is the most that waiting results could earn; those that end up outvoted will get none of
  // it.
  f.pendingCredit =
      Int(*s, "SELECT SUM(width) FROM results WHERE status = ?", {std::int64_t{kPending}});
  f.resultsRejected = Int(*s, "SELECT COUNT(*) FROM results WHERE status IN (?, ?, ?)",
                          {std::int64_t{kOutvoted}, std::int64_t{kRefused}, std::int64_t{kCaught}});
  // COALESCE gives users without waiting results a 0 instead of NULL, and the name settles the
  // order between equal credits.
  auto rows = s->Query(
      "SELECT u.name, u.credit, COALESCE((SELECT SUM(width) FROM results r"
      " WHERE r.user_name = u.name AND r.status = ?), 0) FROM users u"
      " ORDER BY u.credit DESC, u.name LIMIT ?",
      {std::int64_t{kPending}, std::int64_t{topUsers}});
  for (const SqlRow& row : rows) f.top.push_back({row.Text(0), row.Int(1), row.Int(2)});
  return f;
}

}  // namespace velmorant::server
