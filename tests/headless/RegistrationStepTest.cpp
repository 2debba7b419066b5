/*
 * Checks two decisions of account registration from tables: which RegistrationResult an add-user
 * code leads to, and which message key, if any, refuses the entered name and password. Some
 * refusal rows break several rules at once, which pins down the rule that is reported first.
 */
#include <gtest/gtest.h>

#include "headless/AccountRegistration.h"
#include "net/ServerProtocol.h"

namespace velmorant {
namespace {

struct ResultCase {
  int code;
  RegistrationResult result;
};

TEST(RegistrationStep, EachAddUserResultHasItsMeaning) {
  // Failures to open, connect, send or read, and REQUEST_EXCEPTION, count as unreachable; the HTTP
  // status and reply codes count as a refusal.
  const ResultCase cases[] = {
      {0, RegistrationResult::Registered},
      {1, RegistrationResult::NameRefused},
      {2, RegistrationResult::NameRefused},
      {999, RegistrationResult::ServerRefused},
      {3, RegistrationResult::ServerRefused},
      {NET_OPEN_FAILED, RegistrationResult::ServerUnreachable},
      {NET_CONNECT_FAILED, RegistrationResult::ServerUnreachable},
      {NET_SEND_FAILED, RegistrationResult::ServerUnreachable},
      {NET_READ_FAILED, RegistrationResult::ServerUnreachable},
      {REQUEST_EXCEPTION, RegistrationResult::ServerUnreachable},
      {NET_HTTP_STATUS, RegistrationResult::ServerRefused},
      {REPLY_BAD_MAGIC, RegistrationResult::ServerRefused},
      {REPLY_STATUS_FLAG, RegistrationResult::ServerRefused},
      {REPLY_NO_CODE, RegistrationResult::ServerRefused},
  };
  for (const ResultCase& c : cases)
    EXPECT_EQ(ClassifyAddUserResult(c.code), c.result) << "code " << c.code;
}

struct RefusalCase {
  bool registering;
  std::u16string name, password, repeated;
  // Empty when nothing refuses the entries.
  std::u16string_view key;
};

TEST(RegistrationStep, RulesRefuseInTheirOrder) {
  // The order shows in rows with two faults: "a,b" without a password reports nameinvalid and "ab"
  // without one nametooshort, so the name is judged before the empty password. Names and passwords
  // may have 20 units; 21 are refused.
  const RefusalCase cases[] = {
      {true, u"ab", u"x", u"y", u"pwmismatch"},  // before the name's own faults
      {false, u"alice", u"x", u"y", u""},        // an existing user types it once
      {true, u"noname", u"", u"", u"noname"},
      {true, u"NoName", u"pw", u"pw", u""},
      {true, u"a,b", u"", u"", u"nameinvalid"},
      {true, u"alice", u"p'w", u"p'w", u"pwinvalid"},
      {true, u"ab", u"", u"", u"nametooshort"},
      {true, std::u16string(21, u'n'), u"", u"", u"nametoolong"},
      {true, std::u16string(20, u'n'), u"pw", u"pw", u""},
      {true, u"alice", std::u16string(21, u'p'), std::u16string(21, u'p'), u"pwtoolong"},
      {true, u"alice", u"", u"", u"pwempty"},  // a new account needs a password
      {false, u"alice", u"", u"", u""},        // an existing one may have none
  };
  for (const RefusalCase& c : cases)
    EXPECT_EQ(FirstRegistrationRefusal(c.registering, c.name, c.password, c.repeated), c.key);
}

}  // namespace
}  // namespace velmorant
