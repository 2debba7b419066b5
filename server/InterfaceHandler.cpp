/*
 * Turns a query string into the text body of a reply. Handle applies the configured delay or
 * garbage answer, parses the query and passes it to the method for its request name. The three
 * methods share one order: required fields and checksum, forced code, client version, and then the
 * rules and the store. A refusal at an early step therefore leaves the store untouched. A reply is
 * a magic word, a flag and a code on separate lines, followed by data fields for a handed-out unit
 * or an accepted upload.
 */
#include "InterfaceHandler.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "net/RequestChecksum.h"

namespace velmorant::server {

namespace {

constexpr const char* kAddUserMagic = "VELMORANT_ISAPI_ADDUSER";
constexpr const char* kDownloadMagic = "VELMORANT_ISAPI_DOWNLOAD";
constexpr const char* kUploadMagic = "VELMORANT_ISAPI_UPLOAD";

// For example, a download with flag 0 and code 999 becomes "VELMORANT_ISAPI_DOWNLOAD\n0\n999\n".
std::string Reply(const char* magic, int flag, long long code) {
  return std::string(magic) + "\n" + std::to_string(flag) + "\n" + std::to_string(code) + "\n";
}

template <typename... Fields>
std::string ReplyWith(const char* magic, long long code, const Fields&... fields) {
  // The fold below runs left to right, so the fields appear in argument order, one per line. The
  // client reads them by position, so reordering the arguments changes their meaning.
  std::string out = Reply(magic, 0, code);
  ((out += fields, out += "\n"), ...);
  return out;
}

}  // namespace

// The store is held by reference and must outlive the handler, while the behaviour and clock are
// owned copies.
InterfaceHandler::InterfaceHandler(ProjectStore& store, Behaviour behaviour,
                                   std::function<std::int64_t()> clock)
    : store_(store), behaviour_(std::move(behaviour)), clock_(std::move(clock)) {}

std::int64_t InterfaceHandler::Now() const {
  // An empty clock means system time in seconds; passing one lets the caller control the time
  // given to the store.
  return clock_ ? clock_() : static_cast<std::int64_t>(std::time(nullptr));
}

std::string InterfaceHandler::Handle(std::string_view query) {
  // The wait blocks the calling thread and comes before the garbage test, so both settings can act
  // on one request.
  if (behaviour_.delayMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(behaviour_.delayMs));
  if (behaviour_.garbage) return "<html>garbage, not a reply</html>\n";
  InterfaceQuery q = ParseInterfaceQuery(query);
  if (q.request == "adduser") return AddUser(q);
  if (q.request == "downloadwu") return Download(q);
  if (q.request == "uploadwu") return Upload(q);
  return "unknown request\n";
}

std::string InterfaceHandler::AddUser(const InterfaceQuery& q) {
  auto version = q.GetInt("clientversion");
  auto name = q.Get("username"), password = q.Get("userpassword"), email = q.Get("email"),
       country = q.Get("country");
  auto checksum = q.GetInt("checksum");
  // The presence tests must stay ahead of the checksum: || stops at the first missing field, so no
  // empty optional is dereferenced. Missing fields and a wrong checksum give the same answer, flag
  // 1.
  if (!version || !name || !password || !email || !country || !checksum ||
      *checksum !=
          AddUserChecksum(static_cast<std::int32_t>(*version), *name, *password, *email, *country))
    return Reply(kAddUserMagic, 1, 0);
  // A forced code is looked up after the checksum, so a damaged request still gets flag 1. It
  // returns before the store is called, so a forced 0 adds no user.
  if (auto it = behaviour_.forcedCodes.find("adduser"); it != behaviour_.forcedCodes.end())
    return Reply(kAddUserMagic, 0, it->second);
  // With the default minimum of 395008, version 395007 is answered with 999 and 395008 goes on.
  if (*version < behaviour_.minClientVersion) return Reply(kAddUserMagic, 0, 999);
  if (!IsAcceptableUserName(*name) || !IsAcceptablePassword(*password))
    return Reply(kAddUserMagic, 0, 2);
  // Code 1 means the store did not add the user; code 2 above means the name or password broke the
  // rules.
  if (!store_.AddUser(*name, *password, *email, *country)) return Reply(kAddUserMagic, 0, 1);
  return Reply(kAddUserMagic, 0, 0);
}

std::string InterfaceHandler::Download(const InterfaceQuery& q) {
  auto version = q.GetInt("clientversion");
  auto name = q.Get("username"), password = q.Get("userpassword"), cpustr = q.Get("cpustr");
  auto deviceid = q.GetInt("deviceid"), checksum = q.GetInt("checksum");
  if (!version || !name || !password || !cpustr || !deviceid || !checksum ||
      *checksum != DownloadChecksum(static_cast<std::int32_t>(*version), *name, *password, *cpustr,
                                    *deviceid))
    return Reply(kDownloadMagic, 1, 0);
  if (auto it = behaviour_.forcedCodes.find("downloadwu"); it != behaviour_.forcedCodes.end())
    return Reply(kDownloadMagic, 0, it->second);
  if (*version < behaviour_.minClientVersion) return Reply(kDownloadMagic, 0, 999);
  // The login must be checked before HandOut, or a wrong password could still take a unit. A
  // failed login is code 2 here but code 1 for an upload.
  if (!store_.CheckLogin(*name, *password)) return Reply(kDownloadMagic, 0, 2);
  // A user at the limit of units in progress hears what a user hears when no unit is
  // left: the client tries again later.
  auto answer = store_.HandOut(*name, Now());
  if (answer.kind != HandOutAnswer::Kind::Unit) return Reply(kDownloadMagic, 0, 1);
  const HandedOut* unit = &answer.unit;
  // If no account is found, a default Account supplies the credit, so the reply keeps its full
  // number of lines.
  auto account = store_.GetAccount(*name).value_or(Account{});
  // The client's parser takes the ID, param, from, to, lifetime and credit in this order.
  return ReplyWith(kDownloadMagic, 0, unit->id, std::to_string(unit->param),
                   std::to_string(unit->from), std::to_string(unit->to),
                   std::to_string(unit->lifetimeHours), std::to_string(account.credit),
                   std::string("0"));
}

std::string InterfaceHandler::Upload(const InterfaceQuery& q) {
  auto version = q.GetInt("clientversion");
  auto name = q.Get("username"), password = q.Get("userpassword"), cpustr = q.Get("cpustr"),
       id = q.Get("wuid");
  auto deviceid = q.GetInt("deviceid"), high = q.GetInt("wuresultpart0"),
       mid = q.GetInt("wuresultpart1"), low = q.GetInt("wuresultpart2"), opn = q.GetInt("wuopn"),
       cpu = q.GetInt("wucputime"), checksum = q.GetInt("wutransferchecksum");
  // Unlike the other two requests, a damaged upload is reported with flag 0 and code -1.
  if (!version || !name || !password || !cpustr || !id || !deviceid || !high || !mid || !low ||
      !opn || !cpu || !checksum ||
      *checksum != TransferChecksum(static_cast<std::int32_t>(*version), *name, *password, *cpustr,
                                    *id, *deviceid, *high, *mid, *low, *opn, *cpu))
    return Reply(kUploadMagic, 0, -1);
  // The account is read when the lambda is called, so after store_.Upload the reply shows the
  // totals as they then stand.
  auto fields = [&](long long code) {
    auto a = store_.GetAccount(*name).value_or(Account{});
    return ReplyWith(kUploadMagic, code, std::to_string(a.credit), std::to_string(a.downloads),
                     std::to_string(a.uploads), std::string("0"), std::string("0"));
  };
  // Codes 0 and 3 are the ones whose fields the client reads, so forced ones carry them too.
  // Nothing is recorded in the store.
  if (auto it = behaviour_.forcedCodes.find("uploadwu"); it != behaviour_.forcedCodes.end())
    return (it->second == 0 || it->second == 3) ? fields(it->second)
                                                : Reply(kUploadMagic, 0, it->second);
  if (*version < behaviour_.minClientVersion) return Reply(kUploadMagic, 0, 999);
  if (!store_.CheckLogin(*name, *password)) return Reply(kUploadMagic, 0, 1);
  switch (store_.Upload(*name, *id, UploadResult{*high, *mid, *low, *opn, *cpu}, Now())) {
    case UploadOutcome::Accepted:
      return fields(0);
    // An expired unit that is still accepted gets its own code, with the same fields as a normal
    // acceptance.
    case UploadOutcome::AcceptedExpired:
      return fields(3);
    case UploadOutcome::AlreadyUploaded:
    case UploadOutcome::NotYours:
    case UploadOutcome::Refused:
      // The client drops a unit answered with 2 and never offers it again.
      return Reply(kUploadMagic, 0, 2);
    // Leaves the switch for the final return, which answers 4 rather than the 2 that makes the
    // client drop the unit.
    case UploadOutcome::Unknown:
      break;
  }
  return Reply(kUploadMagic, 0, 4);
}

}  // namespace velmorant::server
