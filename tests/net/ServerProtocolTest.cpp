/*
 * Runs downloadwu, uploadwu and adduser against local servers and checks what goes out on the
 * wire, what comes back as the result and which caller outputs change. A ClientSetup ties the
 * client state to one server address, so the address has to be known before the setup is made.
 * Failures of the exchange itself give NET_ results and leave the outputs alone; a reply with
 * status 200 goes on to be parsed. Exchange limits outlast a test, so the tests that set them put
 * the defaults back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "NetTestSupport.h"
#include "net/HttpExchange.h"
#include "net/RequestChecksum.h"
#include "net/ServerProtocol.h"
#include "state/ClientState.h"

namespace velmorant {
namespace {

using test::Answer;
using test::ClientSetup;
using test::LoopbackServer;
using test::RawServer;
using test::ScriptedServer;

// Has to match the device id already in the client state: the tests here never set it, yet the
// targets on the wire carry it.
constexpr std::int64_t kDevice = 1234567890123;

// -7 and "old" mark outputs that were never written, so a failing call can be shown to leave them
// alone. Use a fresh object for each call, because Call does not put the marks back.
struct DownloadOutputs {
  char ID[1024] = "old";
  std::int64_t Param = -7, From = -7, To = -7;
  std::int32_t life = -7;
  std::int64_t credit = -7;
  int Call() { return downloadwu(ID, Param, From, To, life, credit); }
  bool Untouched() const {
    return std::strcmp(ID, "old") == 0 && Param == -7 && From == -7 && To == -7 && life == -7 &&
           credit == -7;
  }
};

struct UploadOutputs {
  std::int64_t credit = -7;
  std::int32_t dl = -7, ul = -7;
  int Call(const char* id) { return uploadwu(id, 11, -12, 13, 14, 15, credit, dl, ul); }
};

std::string FileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The three request lines exactly as they reach the server, with an empty password and
// blanks in the device text (which the request line carries as %20).
TEST(ServerProtocol, RequestTargetsOnTheWire) {
  // One answer serves all three calls, since the scripted server repeats its last one. Its
  // download magic fits only the first call, so only that result is checked; the other two matter
  // for their targets.
  ScriptedServer server({{200, "VELMORANT_ISAPI_DOWNLOAD\n0\n1\n"}});
  ClientSetup setup(server.Address());
  Client().Password.Set(u"");
  Client().DeviceInfo.freq = 2400;

  DownloadOutputs d;
  EXPECT_EQ(d.Call(), 1);
  UploadOutputs u;
  u.Call("wu-17");
  adduser(u"bob", u"", u"b@x.org", u"DE");

  const std::vector<std::string> t = server.Targets();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0],
            "/isapi/interfacev4.dll?downloadwu?clientversion=395008&username=ann"
            "&userpassword=&deviceid=1234567890123&cpustr=Test%20CPU&checksum=" +
                std::to_string(DownloadChecksum(395008, "ann", "", "Test CPU", kDevice)) +
                "&freq=2400");
  EXPECT_EQ(t[1],
            "/isapi/interfacev4.dll?uploadwu?clientversion=395008&username=ann"
            "&userpassword=&deviceid=1234567890123&cpustr=Test%20CPU&wuid=wu-17"
            "&wuresultpart0=11&wuresultpart1=-12&wuresultpart2=13&wuopn=14&wucputime=15"
            "&wutransferchecksum=" +
                std::to_string(TransferChecksum(395008, "ann", "", "Test CPU", "wu-17", kDevice, 11,
                                                -12, 13, 14, 15)) +
                "&freq=2400");
  EXPECT_EQ(t[2],
            "/isapi/interfacev4.dll?adduser?clientversion=395008&username=bob"
            "&userpassword=&email=b@x.org&country=DE&checksum=" +
                std::to_string(AddUserChecksum(395008, "bob", "", "b@x.org", "DE")));
  for (const std::string& target : t) EXPECT_EQ(std::count(target.begin(), target.end(), '?'), 2);
  for (const std::string& agent : server.UserAgents()) EXPECT_EQ(agent, "Velmorant Client");
}

// Escaped values arrive intact after a standard server's decoding, and neither the
// password nor any request target ever reaches the log. (That server refuses a second
// "?", so the request heads here carry none.)
TEST(ServerProtocol, EscapedValuesAndNoSecretInTheLog) {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> seen;
  LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
    // The handler runs on the server's threads, so seen is locked here and again when the test
    // reads it.
    std::lock_guard lock(m);
    seen.emplace_back(req.get_param_value("userpassword"), req.get_param_value("wuid"));
    res.set_content("VELMORANT_ISAPI_UPLOAD\n0\n0\n1\n2\n3\n", "text/plain");
  });
  ClientSetup setup(server.Address());
  Client().URL_AddUser.Set(u"/isapi/interfacev4.dll");
  Client().URL_Download.Set(u"/isapi/interfacev4.dll");
  Client().URL_Upload.Set(u"/isapi/interfacev4.dll");
  // No "=": that server's parameter parser splits a value at it, and the escaping
  // leaves "=" as it is.
  const std::u16string secret = u"p&ss w+rd/?#% \u00e9";
  Client().Password.Set(secret);
  UploadOutputs u;
  EXPECT_EQ(u.Call("wu&evil"), 0);
  DownloadOutputs d;
  d.Call();
  adduser(u"bob", secret, u"b@x.org", u"DE");

  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, "p&ss w+rd/?#% \xC3\xA9");
  EXPECT_EQ(seen[0].second, "wu&evil");
  EXPECT_EQ(seen[1].first, seen[0].first);
  EXPECT_EQ(seen[2].first, seen[0].first);
  EXPECT_FALSE(test::LogHolds(secret));
  // Inside a target the password is escaped, p&ss reading p%26ss, so a search for the raw text
  // alone would miss a logged target. The key name finds it.
  EXPECT_FALSE(test::LogHolds(u"userpassword"));
  const std::string file = FileText(setup.Dir() / "GUILog.txt");
  EXPECT_EQ(file.find("p&ss"), std::string::npos);
  EXPECT_EQ(file.find("userpassword"), std::string::npos);
}

TEST(ServerProtocol, TransportFailures) {
  SetExchangeLimits({std::chrono::milliseconds(30000), std::chrono::seconds(1)});
  // Each case starts its own server (or none) and gives its address.
  using Start = std::function<std::shared_ptr<void>(std::string&)>;
  // A shared_ptr<void> remembers how to destroy the object it was made from, so servers of
  // different types fit one table and each goes at the end of its loop turn.
  auto raw = [](RawServer::Behaviour b) -> Start {
    return [b](std::string& address) {
      auto s = std::make_shared<RawServer>(b);
      address = s->Address();
      return s;
    };
  };
  auto scripted = [](int status) -> Start {
    return [status](std::string& address) {
      // The body is a complete work unit with code 0. If the status were ignored, the call would
      // return 0 and fill the outputs, so the status has to be tested before the text is parsed.
      auto s = std::make_shared<ScriptedServer>(
          std::vector<Answer>{{status, "VELMORANT_ISAPI_DOWNLOAD\n0\n0\nwu\n1\n2\n3\n4\n5\n"}});
      address = s->Address();
      return s;
    };
  };
  const Start refused = [](std::string& address) {
    address = test::RefusingAddress();
    return std::shared_ptr<void>();
  };
  const Start noHost = [](std::string& address) {
    address = "";
    return std::shared_ptr<void>();
  };
  struct Case {
    std::string name;
    Start start;
    int result;
  };
  const Case cases[] = {
      {"refused", refused, NET_CONNECT_FAILED},
      {"no host name", noHost, NET_CONNECT_FAILED},
      {"stall before the status", raw(RawServer::Behaviour::Stall), NET_READ_FAILED},
      {"closed after the request", raw(RawServer::Behaviour::CloseAfterRequest), NET_READ_FAILED},
      {"body shorter than announced", raw(RawServer::Behaviour::ShortBody), NET_READ_FAILED},
      {"status 404", scripted(404), NET_HTTP_STATUS},
      {"status 500", scripted(500), NET_HTTP_STATUS},
      {"status 204", scripted(204), NET_HTTP_STATUS},
  };
  for (const Case& c : cases) {
    std::string address;
    auto server = c.start(address);
    ClientSetup setup(address);
    DownloadOutputs d;
    EXPECT_EQ(d.Call(), c.result) << c.name;
    EXPECT_TRUE(d.Untouched()) << c.name;
    UploadOutputs u;
    EXPECT_EQ(u.Call("wu"), c.result) << c.name;
    EXPECT_EQ(u.credit, -7) << c.name;
    EXPECT_EQ(adduser(u"a", u"b", u"c", u"d"), c.result) << c.name;
  }
  SetExchangeLimits({});
}

// A reply that drips faster than the stall limit (a whole work unit in about six seconds)
// is cut off by the overall limit, on every request, as a read failure.
TEST(ServerProtocol, ADrippingReplyEndsAtTheOverallLimit) {
  // The drip keeps each wait below the one-second stall limit, so only the 1200 ms limit on the
  // whole exchange can end it; otherwise the reply would complete after about six seconds.
  SetExchangeLimits(
      {std::chrono::milliseconds(30000), std::chrono::seconds(1), std::chrono::milliseconds(1200)});
  RawServer server(RawServer::Behaviour::Drip);
  ClientSetup setup(server.Address());
  DownloadOutputs d;
  EXPECT_EQ(d.Call(), NET_READ_FAILED);
  EXPECT_TRUE(d.Untouched());
  UploadOutputs u;
  EXPECT_EQ(u.Call("wu"), NET_READ_FAILED);
  EXPECT_EQ(adduser(u"a", u"b", u"c", u"d"), NET_READ_FAILED);
  // Without a limit of the test's own, the settings' limit holds.
  SetExchangeLimits({std::chrono::milliseconds(30000), std::chrono::seconds(1)});
  // The third limit is left out above, so this setting has to end the reply; the stall limit
  // cannot, as bytes keep coming.
  Client().RequestTimeLimit = 1;
  DownloadOutputs bySetting;
  EXPECT_EQ(bySetting.Call(), NET_READ_FAILED);
  SetExchangeLimits({});
}

// A body that never ends: the client must stop by itself, and the server sees it go.
bool WaitForClientToLeave(const ScriptedServer& server) {
  // Gives up after 500 waits of 10 ms, at least five seconds, so a client that keeps reading fails
  // the test instead of hanging it.
  for (int i = 0; i < 500 && !server.ClientLeft(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return server.ClientLeft();
}

TEST(ServerProtocol, StatusNot200EndsBeforeTheBody) {
  // The body holds code 1 and then never ends: a result of 1 would mean that the text was parsed
  // in spite of the status.
  ScriptedServer server({{404, "VELMORANT_ISAPI_DOWNLOAD\n0\n1\n", true}});
  ClientSetup setup(server.Address());
  DownloadOutputs d;
  EXPECT_EQ(d.Call(), NET_HTTP_STATUS);
  EXPECT_TRUE(d.Untouched());
  EXPECT_TRUE(WaitForClientToLeave(server));
}

// Pads a valid reply head with blanks, which the parser skips like line ends, and writes the code
// at a zero-based offset. The offset must lie past the 27 bytes of the head, and the digits must
// fit within the length or the body grows.
std::string WithCodeAt(std::size_t at, std::size_t length, std::string_view digits) {
  std::string body = "VELMORANT_ISAPI_DOWNLOAD\n0\n";
  body.resize(length, ' ');
  body.replace(at, digits.size(), digits);
  return body;
}

// The code "123" straddles the limit: only "12" lies within the first 20479 bytes.
TEST(ServerProtocol, ReplyIsCutAt20479Bytes) {
  // Offsets 0 to 20478 are kept. From 20477 on, the digits 1 and 2 are inside and 3 falls at
  // 20479, so the code reads 12; starting at 20476 all of 123 fits and only the blank is lost. The
  // zero-byte case passes its length, 35, because a plain C string would end at that byte.
  struct Case {
    std::string name, body;
    int result;
  } cases[] = {
      {"30000 bytes", WithCodeAt(20477, 30000, "123"), 12},
      {"exactly the limit", WithCodeAt(20477, 20479, "12"), 12},
      {"one byte over", WithCodeAt(20476, 20480, "123 "), 123},
      // Read on past the zero byte, the ID would hold a control byte (-200).
      {"zero byte ends the text", std::string("VELMORANT_ISAPI_DOWNLOAD\n0\n0\nwu\0x\n1", 35), 0},
  };
  for (const Case& c : cases) {
    ScriptedServer server({{200, c.body}});
    ClientSetup setup(server.Address());
    DownloadOutputs d;
    EXPECT_EQ(d.Call(), c.result) << c.name;
  }
  ScriptedServer endless({{200, WithCodeAt(20477, 20480, "123"), true}});
  ClientSetup setup(endless.Address());
  DownloadOutputs d;
  // The code 12 comes back although the reply has no end: reaching the limit counts as a normal
  // end of the text, not as a read failure.
  EXPECT_EQ(d.Call(), 12);
  EXPECT_TRUE(WaitForClientToLeave(endless));
}

TEST(ServerProtocol, RepliesFillTheOutputs) {
  ScriptedServer server({{200, "VELMORANT_ISAPI_DOWNLOAD\n0\n0\nwu-9\n3\n100\n200\n24\n5000\n1\n"},
                         {200, "VELMORANT_ISAPI_UPLOAD\n0\n3\n6000\n12\n10\n0\n0\n"},
                         {200, "VELMORANT_ISAPI_UPLOAD\n0\n2\n7000\n13\n11\n"},
                         {200, "VELMORANT_ISAPI_ADDUSER\n0\n0\n"}});
  ClientSetup setup(server.Address());
  DownloadOutputs d;
  EXPECT_EQ(d.Call(), 0);
  EXPECT_STREQ(d.ID, "wu-9");
  EXPECT_EQ(d.Param, 3);
  EXPECT_EQ(d.From, 100);
  EXPECT_EQ(d.To, 200);
  EXPECT_EQ(d.life, 24);
  EXPECT_EQ(d.credit, 5000);
  UploadOutputs u;
  EXPECT_EQ(u.Call("wu-9"), 3);
  EXPECT_EQ(u.credit, 6000);
  EXPECT_EQ(u.dl, 12);
  EXPECT_EQ(u.ul, 10);
  // Code 2 comes with a credit of 7000, yet the output keeps its mark: the figures are taken over
  // with an accepted upload, code 0 or 3.
  UploadOutputs again;
  EXPECT_EQ(again.Call("wu-9"), 2);
  EXPECT_EQ(again.credit, -7);
  EXPECT_EQ(adduser(u"a", u"b", u"c", u"d"), 0);
}

}  // namespace
}  // namespace velmorant
