#include <gtest/gtest.h>
#include <unistd.h>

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
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    computation_.param = 1;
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
  std::int64_t now_ = 1'000'000;
};

}  // namespace

TEST(UserRules, MatchTheClientsOwnChecks) {
  struct Case {
    const char* name;
    bool ok;
  } names[] = {{"abc", true},
               {"ab", false},
               {"NoName", true},
               {"noname", false},
               {"a,b", false},
               {"12345678901234567890", true},
               {"123456789012345678901", false},
               {"a|b", false},
               {"a\"b", false},
               {"中文名", true}};
  for (const auto& c : names) EXPECT_EQ(IsAcceptableUserName(c.name), c.ok) << c.name;
  EXPECT_TRUE(IsAcceptablePassword(""));
  EXPECT_TRUE(IsAcceptablePassword("12345678901234567890"));
  EXPECT_FALSE(IsAcceptablePassword("123456789012345678901"));
  EXPECT_FALSE(IsAcceptablePassword("pw;"));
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
  std::string tampered = AddUserQuery("carol", "pw", "a@x", "DE");
  tampered.replace(tampered.find("carol"), 5, "carox");
  EXPECT_EQ(Ask(h, tampered)[1], "1");  // status flag set: the checksum does not match
}

TEST_F(InterfaceHandlerTest, HandsEachUnitToOneUserAtATimeAndAgainAfterExpiry) {
  ProjectStore store((dir_ / "s.db").string(), computation_);
  InterfaceHandler h(store, Behaviour{}, [this] { return now_; });
  ASSERT_EQ(Ask(h, AddUserQuery("alice", "pw", "e", "DE"))[2], "0");
  ASSERT_EQ(Ask(h, AddUserQuery("bobby", "pw", "e", "DE"))[2], "0");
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
  auto c = Ask(h, DownloadQuery("alice", "pw"));
  EXPECT_EQ(c[5], "200");
  EXPECT_EQ(Ask(h, DownloadQuery("bobby", "pw"))[2], "1");  // all three units held
  now_ += 3601;                                             // alice's first unit expires
  auto again = Ask(h, DownloadQuery("bobby", "pw"));
  EXPECT_EQ(again[3], a[3]);
}

TEST_F(InterfaceHandlerTest, UploadAnswersAndCreditSurviveARestart) {
  std::string id;
  {
    ProjectStore store((dir_ / "s.db").string(), computation_);
    InterfaceHandler h(store, Behaviour{}, [this] { return now_; });
    ASSERT_EQ(Ask(h, AddUserQuery("alice", "pw", "e", "DE"))[2], "0");
    id = Ask(h, DownloadQuery("alice", "pw"))[3];
    std::string second = Ask(h, DownloadQuery("alice", "pw"))[3];
    EXPECT_EQ(Ask(h, UploadQuery("alice", "bad", id, 1, 2, 3, 4, 5))[2], "1");
    std::string tampered = UploadQuery("alice", "pw", id, 1, 2, 3, 4, 5);
    tampered.replace(tampered.find("wuopn=4"), 7, "wuopn=9");
    EXPECT_EQ(Ask(h, tampered)[2], "-1");
    auto ok = Ask(h, UploadQuery("alice", "pw", id, 1, 2, 3, 4, 5));
    ASSERT_EQ(ok.size(), 8u);
    EXPECT_EQ(ok[2], "0");
    EXPECT_EQ(ok[3], "50");  // credit: the width of the range
    EXPECT_EQ(ok[4], "2");   // downloads
    EXPECT_EQ(ok[5], "1");   // uploads
    EXPECT_EQ(Ask(h, UploadQuery("alice", "pw", id, 1, 2, 3, 4, 5))[2], "2");
    EXPECT_EQ(Ask(h, UploadQuery("alice", "pw", "vm-none", 1, 2, 3, 4, 5))[2], "4");
    now_ += 7200;
    auto late = Ask(h, UploadQuery("alice", "pw", second, 1, 2, 3, 4, 5));
    EXPECT_EQ(late[2], "3");
    EXPECT_EQ(late[3], "100");
  }
  ProjectStore reopened((dir_ / "s.db").string(), computation_);
  auto account = reopened.GetAccount("alice");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->credit, 100);
  EXPECT_EQ(account->uploads, 2);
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
  EXPECT_EQ(Ask(h, UploadQuery("alice", "pw", "x", 1, 2, 3, 4, 5)).size(), 8u);
  EXPECT_EQ(Ask(h, DownloadQuery("alice", "pw", 1))[2], "4");  // forced before the version test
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
  EXPECT_EQ(q.Get("x").value(), "1+2");
  EXPECT_EQ(q.Get("cpustr").value(), "Intel Core");
  EXPECT_EQ(q.GetInt("clientversion").value(), 395008);
  EXPECT_FALSE(q.GetInt("wuid"));
  EXPECT_EQ(PercentDecode("50%25 %2"), "50% %2");
}
