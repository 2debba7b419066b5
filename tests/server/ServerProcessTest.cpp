// The real server executable on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "ServerProcess.h"
#include "ServerTestSupport.h"

namespace fs = std::filesystem;

namespace {

using velmorant::test::kServer;
using velmorant::test::ServerProcess;

// Opens a new connection for each call. The HTTP status is not looked at, so an error page comes
// back as its body.
std::string Get(int port, const std::string& query) {
  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Get("/isapi/interfacev4.dll?" + query);
  return res ? res->body : std::string("<no answer>");
}

}  // namespace

TEST(ServerProcess, ServesTheRequestsKeepsItsStoreAndDropsOnRequest) {
  fs::path dir = fs::temp_directory_path() / ("vm-serverproc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string db = (dir / "store.db").string();
  {
    // Port 0 lets the system pick a free port, which ServerProcess reads from the server's first
    // output line; port() stays -1 if that line does not come.
    ServerProcess server({"--listen", "127.0.0.1:0", "--db", db, "--width", "10", "--units", "3"});
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(Get(server.port(), AddUserQuery("alice", "pw", "e", "DE")),
              "VELMORANT_ISAPI_ADDUSER\n0\n0\n");
    // Units start at 2, 12 and 22 here, and the id ends in the start. The newline in the pattern
    // keeps "vm-1-2" from also matching "vm-1-22".
    EXPECT_NE(Get(server.port(), DownloadQuery("alice", "pw")).find("vm-1-2\n"), std::string::npos);
  }
  {
    // The first server was stopped and waited for at the end of its block, so the two never use
    // the file together.
    ServerProcess server(
        {"--listen", "127.0.0.1:0", "--db", db, "--width", "10", "--units", "3", "--drop", "1"});
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(Get(server.port(), DownloadQuery("alice", "pw")), "<no answer>");
    // The store survived the restart: alice exists, and the unit of the broken-off answer
    // stays handed out (until its lifetime ends), so the next one is the third.
    EXPECT_NE(Get(server.port(), DownloadQuery("alice", "pw")).find("vm-1-22\n"),
              std::string::npos);
  }
  fs::remove_all(dir);
}

TEST(ServerProcess, HelpExplainsEveryOptionAndBadOptionsFail) {
  std::string cmd = "'" + kServer + "' --help";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::stringstream text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) text << buf;
  EXPECT_EQ(::pclose(p), 0);
  for (const char* opt :
       {"--listen", "--db", "--param", "--width", "--lifetime", "--force", "--delay-ms", "--drop",
        "--garbage", "--quorum", "--verify-share", "--max-in-progress", "--workers",
        "--request-timeout-ms", "postgresql://"})
    EXPECT_NE(text.str().find(opt), std::string::npos) << opt;
  EXPECT_NE(std::system(("'" + kServer + "' --bogus 2>/dev/null").c_str()), 0);
  // std::system waits for the process, so a server that accepted one of these values would go on
  // running and block the test here.
  for (const char* bad : {"--quorum 0", "--verify-share 101", "--verify-share x",
                          "--max-in-progress 0", "--workers 0"})
    EXPECT_NE(std::system(("'" + kServer + "' " + bad + " 2>/dev/null").c_str()), 0) << bad;
}

namespace {

// A connection that sends `bytes` and then nothing more.
int OpenStalled(int port, const std::string& bytes) {
  // On failure the result is -1; poll ignores a negative descriptor, so ClosedWithin then returns
  // false and the test fails. Otherwise the caller owns the descriptor and has to close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test program.
  if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return fd;
}

// True when the server closes the connection within `patience`.
bool ClosedWithin(int fd, std::chrono::milliseconds patience) {
  // A fixed point in time, so a peer that keeps sending bytes cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  char buf[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    // Bytes of an answer are read and thrown away; only end of stream or an error counts as
    // closed.
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;  // closed (or reset)
  }
}

// Gives each test an empty directory for its store. Servers are locals of the test body, so they
// are stopped before TearDown deletes their files.
class ServerDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vm-serverproc-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(ServerDir, SlowAndOversizedRequestsNeitherHoldUpOthersNorStayOpen) {
  ServerProcess server({"--listen", "127.0.0.1:0", "--db", (dir_ / "s.db").string(),
                        "--request-timeout-ms", "1500"});
  ASSERT_GT(server.port(), 0);
  // More stalled connections than the old server had workers, each one byte in.
  std::vector<int> stalled;
  for (int i = 0; i < 40; ++i) stalled.push_back(OpenStalled(server.port(), "G"));
  // More than 9000 bytes and no line end, so the request line never completes.
  const int endless = OpenStalled(server.port(), "GET /" + std::string(9000, 'a'));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(server.port(), AddUserQuery("alice", "pw", "e", "DE")),
            "VELMORANT_ISAPI_ADDUSER\n0\n0\n");
  // One second is below the 1500 ms timeout, so an answer that had to wait for the stalled
  // connections to expire would come too late.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  // A request line past its bound is closed at once, the stalled ones at their deadline.
  EXPECT_TRUE(ClosedWithin(endless, std::chrono::milliseconds(1000)));
  for (int fd : stalled) {
    // The deadlines run side by side, so the loop takes about one timeout, not forty.
    EXPECT_TRUE(ClosedWithin(fd, std::chrono::milliseconds(5000)));
    ::close(fd);
  }
  ::close(endless);
}

TEST_F(ServerDir, ADeletedStoreStopsTheServerInsteadOfLosingWhatItAnswers) {
  const fs::path db = dir_ / "s.db";
  ServerProcess server({"--listen", "127.0.0.1:0", "--db", db.string()});
  ASSERT_GT(server.port(), 0);
  ASSERT_EQ(Get(server.port(), AddUserQuery("alice", "pw", "e", "DE")),
            "VELMORANT_ISAPI_ADDUSER\n0\n0\n");
  // Removing an open file only takes away its name: the server could go on writing to it, and all
  // of that would vanish once it is closed. Removing a companion file that is absent is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
  // Nothing that follows may be answered as a success.
  EXPECT_EQ(Get(server.port(), AddUserQuery("bobby", "pw", "e", "DE")).find("ADDUSER\n0\n0"),
            std::string::npos);
  // The server has to end without a signal from the test. WaitForExit reports death by a signal as
  // 128 plus its number, which also passes as nonzero below.
  auto status = server.WaitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
}

TEST_F(ServerDir, StatusPageAndStatsJsonShowTheFiguresEscaped) {
  // With a quorum of 1 a single result settles a unit, so its credit is booked at once and none
  // stays pending.
  ServerProcess server({"--listen", "127.0.0.1:0", "--db", (dir_ / "s.db").string(), "--width",
                        "100", "--start", "1000", "--quorum", "1"});
  ASSERT_GT(server.port(), 0);
  const std::string name = "R&D\\x";  // "&" and "\" are allowed in names
  // The client escapes the "&" in a value; the checksums cover the plain text.
  auto escaped = [](std::string q) {
    // The replacement no longer contains "R&D", so searching on from the same place finds the next
    // one and the loop ends.
    for (auto at = q.find("R&D"); at != std::string::npos; at = q.find("R&D", at))
      q.replace(at, 3, "R%26D");
    return q;
  };
  ASSERT_EQ(Get(server.port(), escaped(AddUserQuery(name, "pw", "e", "DE"))),
            "VELMORANT_ISAPI_ADDUSER\n0\n0\n");
  ASSERT_EQ(Get(server.port(), AddUserQuery("bobby", "pw", "e", "DE")),
            "VELMORANT_ISAPI_ADDUSER\n0\n0\n");
  std::istringstream unit(Get(server.port(), escaped(DownloadQuery(name, "pw"))));
  std::string magic, flag, code, id;
  unit >> magic >> flag >> code >> id;
  ASSERT_EQ(code, "0");
  ASSERT_NE(Get(server.port(), escaped(UploadQuery(name, "pw", id, TrueResult(1, 1000, 1100))))
                .find("UPLOAD\n0\n0\n100\n"),
            std::string::npos);
  // Leaves bobby with an open unit, which the JSON below counts as the one in progress.
  ASSERT_EQ(Get(server.port(), DownloadQuery("bobby", "pw")).find("UPLOAD"), std::string::npos);

  httplib::Client cli("127.0.0.1", server.port());
  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // HTML needs the "&" as an entity but leaves the backslash alone; the JSON below has to double
  // the backslash.
  EXPECT_NE(page->body.find("<td>R&amp;D\\x</td>"), std::string::npos);
  EXPECT_EQ(page->body.find("R&D"), std::string::npos);
  auto json = cli.Get("/stats.json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
  // The whole body is compared, so the order of keys, the user with more credit coming first and
  // the final newline are fixed too.
  EXPECT_EQ(json->body,
            "{\"users\":2,\"units_done\":1,\"units_in_progress\":1,\"credit\":100,"
            "\"pending_credit\":0,\"results_rejected\":0,\"top_users\":["
            "{\"name\":\"R\\u0026D\\\\x\",\"credit\":100,\"pending\":0},"
            "{\"name\":\"bobby\",\"credit\":0,\"pending\":0}]}\n");
}

TEST_F(ServerDir, ListensWithAQueueLongEnoughForManyClientsAtOnce) {
  if (std::system("command -v ss >/dev/null 2>&1") != 0) GTEST_SKIP() << "ss is not installed";
  ServerProcess server({"--listen", "127.0.0.1:0", "--db", (dir_ / "s.db").string()});
  ASSERT_GT(server.port(), 0);
  // For a listening socket ss shows the queue's length as Send-Q.
  const std::string cmd = "ss -Hltn 'sport = :" + std::to_string(server.port()) + "'";
  // The option -H leaves out the header, so the first line read is the socket itself.
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {0};
  // Kept in a variable so that the pipe is closed before a failed ASSERT can leave the test.
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  ASSERT_TRUE(read);
  std::istringstream fields(line);
  std::string state;
  long long receiveQueue = -1, queueLength = -1;
  fields >> state >> receiveQueue >> queueLength;
  EXPECT_EQ(state, "LISTEN");
  // Linux cuts a listen backlog down to net.core.somaxconn, so this also needs that limit to be at
  // least 128.
  EXPECT_GE(queueLength, 128) << line;
}
