// The real server executable on loopback.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "ServerProcess.h"
#include "ServerTestSupport.h"

namespace fs = std::filesystem;

namespace {

using velmorant::test::kServer;
using velmorant::test::ServerProcess;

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
    ServerProcess server({"--listen", "127.0.0.1:0", "--db", db, "--width", "10", "--units", "3"});
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(Get(server.port(), AddUserQuery("alice", "pw", "e", "DE")),
              "VELMORANT_ISAPI_ADDUSER\n0\n0\n");
    EXPECT_NE(Get(server.port(), DownloadQuery("alice", "pw")).find("vm-1-2\n"), std::string::npos);
  }
  {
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
  for (const char* opt : {"--listen", "--db", "--param", "--width", "--lifetime", "--force",
                          "--delay-ms", "--drop", "--garbage"})
    EXPECT_NE(text.str().find(opt), std::string::npos) << opt;
  EXPECT_NE(std::system(("'" + kServer + "' --bogus 2>/dev/null").c_str()), 0);
}
