#include "headless/AccountRegistration.h"

#include "net/ServerProtocol.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

// Characters that would break the server's records of a name or a password.
constexpr std::u16string_view kForbidden = u"|><;,'\"";
constexpr std::size_t kShortestName = 3;
constexpr std::size_t kLongestName = 20;
constexpr std::size_t kLongestPassword = 20;

bool HasForbidden(std::u16string_view text) {
  return text.find_first_of(kForbidden) != std::u16string_view::npos;
}

}  // namespace

std::u16string_view FirstRegistrationRefusal(bool registering, std::u16string_view name,
                                             std::u16string_view password,
                                             std::u16string_view repeatedPassword) {
  if (registering && password != repeatedPassword) return u"pwmismatch";
  // "noname" marks a client without a user, so nobody may be called that.
  if (name == u"noname") return u"noname";
  if (HasForbidden(name)) return u"nameinvalid";
  if (HasForbidden(password)) return u"pwinvalid";
  if (name.size() < kShortestName) return u"nametooshort";
  if (name.size() > kLongestName) return u"nametoolong";
  if (password.size() > kLongestPassword) return u"pwtoolong";
  // A new account without a password could be taken over by anyone who knows its name
  // (the project server refuses one too). Existing accounts made before keep working.
  if (registering && password.empty()) return u"pwempty";
  return {};
}

RegistrationResult ClassifyAddUserResult(int code) {
  if (code == 0) return RegistrationResult::Registered;
  if (code == 1 || code == 2) return RegistrationResult::NameRefused;
  // The client's own results for a request that never got an answer.
  switch (code) {
    case NET_OPEN_FAILED:
    case NET_CONNECT_FAILED:
    case NET_SEND_FAILED:
    case NET_READ_FAILED:
    case REQUEST_EXCEPTION:
      return RegistrationResult::ServerUnreachable;
    default:
      // An answer, but a refusal or none the client can read (an HTTP error status, a
      // reply of some other program).
      return RegistrationResult::ServerRefused;
  }
}

RegistrationReply RegisterNewUser(const std::u16string& name, const std::u16string& password,
                                  const std::u16string& email, const std::u16string& country) {
  RegistrationReply reply;
  reply.code = adduser(name, password, email, country);
  reply.result = ClassifyAddUserResult(reply.code);
  return reply;
}

void AdoptAccount(const std::u16string& name, const std::u16string& password,
                  const std::u16string& email) {
  ClientState& client = Client();
  client.Name.Set(name);
  client.Password.Set(password);
  client.Email.Set(email);
}

}  // namespace velmorant
