#pragma once

#include <string>
#include <string_view>

namespace velmorant {

// The registration step without widgets, shared by the change-user dialog and the
// terminal's --register: the rules a name and a password must pass, the adduser
// request with what its result means, and the account taken over into the client.

// The first language-text key whose rule the entries break, or empty when all pass.
// `registering` is whether a new user is registered (only then must the two
// passwords match). Lengths count UTF-16 code units.
std::u16string_view FirstRegistrationRefusal(bool registering, std::u16string_view name,
                                             std::u16string_view password,
                                             std::u16string_view repeatedPassword);

// What an adduser result means for the user.
enum class RegistrationResult {
  Registered,         // 0
  NameRefused,        // the server's 1 (taken) and 2 (not acceptable)
  ServerUnreachable,  // no answer at all: the network or the server is down
  ServerRefused,      // any other answer, such as 999 for a client too old or a reply
                      // that is not the project server's
};

RegistrationResult ClassifyAddUserResult(int code);

struct RegistrationReply {
  RegistrationResult result = RegistrationResult::ServerUnreachable;
  int code = 0;  // the adduser result itself
};

// Sends adduser to the server of the settings and waits for its answer. Blocking:
// the dialog runs it off the window thread's event handling, the terminal directly.
RegistrationReply RegisterNewUser(const std::u16string& name, const std::u16string& password,
                                  const std::u16string& email, const std::u16string& country);

// Name, password and e-mail into the client's account (the country is not kept).
// The caller saves the settings.
void AdoptAccount(const std::u16string& name, const std::u16string& password,
                  const std::u16string& email);

}  // namespace velmorant
