/*
 * Feeds query strings straight into InterfaceHandler::Handle, without a socket, and checks the
 * reply split into words: word 0 names the reply, word 1 is a status flag, word 2 the answer code
 * and the rest its data. The fixture gives its tests a directory of their own and a computation of
 * three units; tests about expiry also pass a clock that reads now_. Accounts and handed-out units
 * live in the ProjectStore, so handlers that share a store see the same users.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <vector>

#include "InterfaceHandler.h"
#include "ServerTestSupport.h"

using namespace velmorant::server;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Words(const std::string& body) {
  std::istringstream in(body);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

class InterfaceHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vm-server-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died may have left a store under the same process id and test name, with users
    // and units already in it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    computation_.param = 1;
    // Three units of width 50: 100 to 150, 150 to 200 and 200 to 250.
    computation_.start = 100;
    computation_.width = 50;
    computation_.units = 3;
    computation_.lifetimeHours = 1;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> Ask(InterfaceHandler& h, const std::string& q) {
    return Words(h.Handle(q));
  }

  fs::path dir_;
  Computation computation_;
  // In seconds: adding 3601 passes a lifetime of one hour. The clock lambda captures this, so a
  // change here takes effect without any waiting.
  std::int64_t now_ = 1'000'000;
};

}  // namespace

TEST(UserRules, MatchTheClientsOwnChecksAndRefuseTextThatHidesWhatItIs) {
  // Twenty characters pass and 21 fail; two are enough for a password but not for a name. The row
  // with a NUL gives its length, since the plain literal would end at "ab". Literals are split
  // after a hex escape because the escape would swallow following letters such as "ce".
  struct Case {
    std::string text;
    bool name, password;
  } cases[] = {
      {"abc", true, true},
      {"ab", false, true},
      {"NoName", true, true},
      {"noname", false, true},
      {"a,b", false, false},
      {"12345678901234567890", true, true},
      {"123456789012345678901", false, false},
      {"a|b", false, false},
      {"a\"b", false, false},
      {"pw;", false, false},
      {"中文名", true, true},
      {"", false, false},
      {std::string("ab\0c", 4), false, false},
      {"ali\nce", false, false},
      {"alice\r", false, false},
      {"ali\x7f"
       "ce",
       false, false},
      {"\xc3\x28"
       "abc",
       false, false},  // invalid UTF-8
      {"\xc0\xaf"
       "abc",
       false, false},  // overlong "/"
      {"\xed\xa0\x80"
       "abc",
       false, false},  // a surrogate
      {"abc\xe2\x80\xae"
       "cba",
       false, false},  // right-to-left override
      {"ab\xe2\x80\x8b"
       "c",
       false, false},  // zero-width space
      {" alice", false, true},
      {"alice ", false, true},
      {"al ice", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAcceptableUserName(c.text), c.name) << c.text;
    EXPECT_EQ(IsAcceptablePassword(c.text), c.password) << c.text;
  }
  EXPECT_EQ(FoldName("Alice"), FoldName("aLICE"));
  EXPECT_EQ(FoldName("ZOË"), "zoë");
  EXPECT_NE(FoldName("alice"), FoldName("alicf"));
}

TEST_F(InterfaceHandlerTest, RegistersRefusesTakenOrInvalidNamesAndOldClients) {
  ProjectStore store((dir_ / "s.db").string(), computation_);
  InterfaceHandler h(store, Behaviour{});
  using V = std::vector<std::string>;
  EXPECT_EQ(Ask(h, AddUserQuery("alice", "pw", "a@x", "DE")),
            (V{"VELMORANT_ISAPI_ADDUSER", "0", "0"}));
  EXPECT_EQ(Ask(h, AddUserQuery("alice", "other", "a@x", "DE"))[2], "1");
  EXPECT_EQ(Ask(h, AddUserQuery("noname", "pw", "a@x", "DE"))[2], "2");
  EXPECT_EQ(Ask(h, AddUserQuery("bob", "pw", "a@x", "DE", 395007))[2], "999");
  EXPECT_EQ(Ask(h, AddUserQuery("Alice", "pw", "a@x", "DE"))[2], "1");  // alice's twin
  EXPECT_EQ(Ask(h, AddUserQuery("dave", "", "a@x", "DE"))[2], "2");     // empty password
  std::string newline = AddUserQuery("eve\nroot", "pw", "a@x", "DE");
  // Escaped only after the query is built, so the checksum covers the plain newline. Flag 0 in the
  // reply shows that the checksum matched and the name itself was refused.
  newline.replace(newline.find('\n'), 1, "%0A");
  EXPECT_EQ(Ask(h, newline), (V{"VELMORANT_ISAPI_ADDUSER", "0", "2"}));  // a newline
  std::string tampered = AddUserQuery("carol", "pw", "a@x", "DE");
  tampered.replace(tampered.find("carol"), 5, "carox");
  EXPECT_EQ(Ask(h, tampered)[1], "1");  // status flag set: the checksum does not match
}

TEST_F(InterfaceHandlerTest, HandsEachUnitToOneUserAtATimeAndAgainAfterExpiry) {
  ProjectStore store((dir_ / "s.db").string(), computation_);
  InterfaceHandler h(store, Behaviour{}, [this] { return now_; });
  ASSERT_EQ(Ask(h, AddUserQuery("alice", "pw", "e", "DE"))[2], "0");
  ASSERT_EQ(Ask(h, AddUserQuery("bobby", "pw", "e", "DE"))[2], "0");
  // A failed login takes no unit: alice's next download still starts at 100.
  EXPECT_EQ(Ask(h, DownloadQuery("alice", "wrong"))[2], "2");
  auto a = Ask(h, DownloadQuery("alice", "pw"));
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a[2], "0");
  EXPECT_EQ(a[4], "1");    // Param
  EXPECT_EQ(a[5], "100");  // From
  EXPECT_EQ(a[6], "150");  // To
  EXPECT_EQ(a[7], "1");    // lifetime hours
  auto b = Ask(h, DownloadQuery("bobby", "pw"));
  EXPECT_EQ(b[5], "150");
  // A user may hold several units at once: alice still has 100 to 150 and now gets 200 to 250.
  auto c = Ask(h, DownloadQuery("alice", "pw"));
  EXPECT_EQ(c[5], "200");
  EXPECT_EQ(Ask(h, DownloadQuery("bobby", "pw"))[2], "1");  // all three units held
  now_ += 3601;                                             // alice's first unit expires
  // All three units were handed out at the same now_, so all have run out; the one at 100 comes
  // first and keeps its id.
  auto again = Ask(h, DownloadQuery("bobby", "pw"));
  EXPECT_EQ(again[3], a[3]);
}

// The inner block destroys store and handler before the file is opened again, so the last checks
// see only what was saved in it.
TEST_F(InterfaceHandlerTest, UploadAnswersAndCreditSurviveARestart) {
  std::string id;
  {
    ProjectStore store((dir_ / "s.db").string(), computation_);
    InterfaceHandler h(store, Behaviour{}, [this] { return now_; });
    ASSERT_EQ(Ask(h, AddUserQuery("alice", "pw", "e", "DE"))[2], "0");
    ASSERT_EQ(Ask(h, AddUserQuery("bobby", "pw", "e", "DE"))[2], "0");
    id = Ask(h, DownloadQuery("alice", "pw"))[3];
    std::string second = Ask(h, DownloadQuery("alice", "pw"))[3];
    const auto first = TrueResult(1, 100, 150);
    EXPECT_EQ(Ask(h, UploadQuery("alice", "bad", id, first))[2], "1");
    std::string tampered = UploadQuery("alice", "pw", id, first);
    // Puts a 9 in front of the value, which breaks the checksum. An upload reports that as -1 in
    // word 2, while adduser sets the flag in word 1.
    tampered.replace(tampered.find("wucputime="), 10, "wucputime=9");
    EXPECT_EQ(Ask(h, tampered)[2], "-1");
    // Another user's upload of alice's unit is dropped by the client and earns nothing.
    EXPECT_EQ(Ask(h, UploadQuery("bobby", "pw", id, first))[2], "2");
    auto ok = Ask(h, UploadQuery("alice", "pw", id, first));
    ASSERT_EQ(ok.size(), 8u);
    EXPECT_EQ(ok[2], "0");
    EXPECT_EQ(ok[3], "50");  // credit: the width of the range
    EXPECT_EQ(ok[4], "2");   // downloads
    EXPECT_EQ(ok[5], "1");   // uploads
    // Repeating an accepted upload adds no credit, as the final total of 100 confirms.
    EXPECT_EQ(Ask(h, UploadQuery("alice", "pw", id, first))[2], "2");
    EXPECT_EQ(Ask(h, UploadQuery("alice", "pw", "vm-none", first))[2], "4");
    // A forged result is refused at once, and the client drops it.
    EXPECT_EQ(Ask(h, UploadQuery("alice", "pw", second, -999, 0, 0, -999, 0))[2], "2");
    // The refused unit at 150 is not offered to alice again here; she gets the next one.
    std::string third = Ask(h, DownloadQuery("alice", "pw"))[3];
    EXPECT_EQ(third, "vm-1-200");
    // Two hours exceed the lifetime, but nobody else has taken the unit, so the late result still
    // earns credit under code 3. Word 3 is the running total: 50 + 50 = 100.
    now_ += 7200;
    auto late = Ask(h, UploadQuery("alice", "pw", third, TrueResult(1, 200, 250)));
    EXPECT_EQ(late[2], "3");
    EXPECT_EQ(late[3], "100");
  }
  ProjectStore reopened((dir_ / "s.db").string(), computation_);
  auto account = reopened.GetAccount("alice");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->credit, 100);
  // The accepted and the late upload count; the duplicate and the forged one do not.
  EXPECT_EQ(account->uploads, 2);
  EXPECT_EQ(reopened.GetAccount("bobby")->credit, 0);
  EXPECT_TRUE(reopened.CheckLogin("alice", "pw"));
  EXPECT_FALSE(reopened.CheckLogin("alice", "pW"));
}

TEST_F(InterfaceHandlerTest, ForcedCodesGarbageAndOldVersions) {
  ProjectStore store((dir_ / "s.db").string(), computation_);
  Behaviour forced;
  forced.forcedCodes["downloadwu"] = 4;
  forced.forcedCodes["uploadwu"] = 3;
  InterfaceHandler h(store, forced);
  ASSERT_EQ(Ask(h, AddUserQuery("alice", "pw", "e", "DE"))[2], "0");
  EXPECT_EQ(Ask(h, DownloadQuery("alice", "pw")),
            (std::vector<std::string>{"VELMORANT_ISAPI_DOWNLOAD", "0", "4"}));
  EXPECT_EQ(Ask(h, UploadQuery("alice", "pw", "x", 1, 2, 3, 4, 5)).size(), 8u);  // forced
  EXPECT_EQ(Ask(h, DownloadQuery("alice", "pw", 1))[2], "4");  // forced before the version test
  // Shares the store, so alice is known, but has no forced codes: the old version now gets 999.
  InterfaceHandler strict(store, Behaviour{});
  EXPECT_EQ(Ask(strict, DownloadQuery("alice", "pw", 395007))[2], "999");
  Behaviour junk;
  junk.garbage = true;
  InterfaceHandler g(store, junk);
  EXPECT_NE(Ask(g, DownloadQuery("alice", "pw"))[0], "VELMORANT_ISAPI_DOWNLOAD");
}

TEST(QueryString, DecodesEscapesKeepsPlusAndTheFirstOfEqualKeys) {
  auto q = ParseInterfaceQuery(
      "uploadwu?clientversion=395008&wuid=a%2Bb%2Fc&x=1+2&x=3&cpustr=Intel%20Core");
  EXPECT_EQ(q.request, "uploadwu");
  EXPECT_EQ(q.Get("wuid").value(), "a+b/c");
  // A plus is not turned into a space, and the first x wins over the later x=3.
  EXPECT_EQ(q.Get("x").value(), "1+2");
  EXPECT_EQ(q.Get("cpustr").value(), "Intel Core");
  EXPECT_EQ(q.GetInt("clientversion").value(), 395008);
  EXPECT_FALSE(q.GetInt("wuid"));
  // "%25" decodes to "%", while the cut-off "%2" at the end is kept as text.
  EXPECT_EQ(PercentDecode("50%25 %2"), "50% %2");
}

// If an unknown name were refused without the password work, the time of a refusal would tell
// which names exist.
TEST_F(InterfaceHandlerTest, AnUnknownNameCostsAsMuchAsAWrongPassword) {
  ProjectStore store((dir_ / "s.db").string(), computation_);
  ASSERT_TRUE(store.AddUser("alice", "pw", "e", "DE"));
  // Takes a copy, so sorting leaves the samples as they are. Of seven values it returns index 3,
  // which one slow run cannot shift far.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto cost = [&](const char* name, const char* password) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.CheckLogin(name, password));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> unknown, wrong;
  for (int i = 0; i < 7; ++i) {  // interleaved, so that a busy moment hits both
    unknown.push_back(cost("nobody", "pw"));
    wrong.push_back(cost("alice", "wrong"));
  }
  const double ratio = median(unknown) / median(wrong);
  // A factor of two either way leaves room for the noise of a busy machine.
  EXPECT_GT(ratio, 0.5) << "unknown " << median(unknown) << " s, wrong " << median(wrong) << " s";
  EXPECT_LT(ratio, 2.0) << "unknown " << median(unknown) << " s, wrong " << median(wrong) << " s";
}
