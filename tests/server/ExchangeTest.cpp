// The client's own request code and server threads against the real server executable.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "ServerProcess.h"
#include "ServerTestSupport.h"
#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "net/DownloadThread.h"
#include "net/ServerProtocol.h"
#include "net/ServerThread.h"
#include "net/UploadThread.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"

using namespace velmorant;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads the credit straight from the server's database file, so the check does not rest on what
// the client was told. Gives -1 when the file cannot be opened or the user has no row, which no
// real credit equals. The handle is closed even after a failed open, as SQLite requires.
long long StoredCredit(const std::string& db, const std::string& user) {
  sqlite3* h = nullptr;
  long long credit = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT credit FROM users WHERE name = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) credit = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return credit;
}

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetClientStateForTests();
    dir_ = fs::temp_directory_path() / ("vm-exchange-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ClientState& c = Client();
    c.exepath.Set(U16(dir_.string()));
    c.CachePath.Set(U16((dir_ / "cache.txt").string()));
    c.URL_AddUser.Set(u"/isapi/interfacev4.dll?adduser");
    c.URL_Download.Set(u"/isapi/interfacev4.dll?downloadwu");
    c.URL_Upload.Set(u"/isapi/interfacev4.dll?uploadwu");
    c.Upload_Retry = 3;
    c.Download_Retry = 3;
    c.DeviceInfo.ProcessorCount = 2;
    c.DeviceInfo.cpustr = "  Intel(R) Xeon(R) CPU @ 2.00GHz";  // blanks travel too
    c.DeviceInfo.deviceid = -8765432123456789;
    c.DeviceInfo.freq = 2000;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(ExchangeTest, RegistersDownloadsComputesUploadsAndCreditsLikeTheServer) {
  std::string db = (dir_ / "server.db").string();
  test::ServerProcess server({"--listen", "127.0.0.1:0", "--db", db, "--param", "1", "--start",
                              "1000", "--width", "500", "--units", "3"});
  ASSERT_GT(server.port(), 0);
  ClientState& c = Client();
  c.Server.Set(U16("127.0.0.1:" + std::to_string(server.port())));

  // A password with every escaped character and a non-ASCII name reach the server intact.
  EXPECT_EQ(adduser(u"Zoë_tester", u"p#%&+/?w", u"z@example.org", u"DE"), 0);
  // The name is taken by now, so a second registration is refused with 1 even though its password
  // differs.
  EXPECT_EQ(adduser(u"Zoë_tester", u"other", u"z@example.org", u"DE"), 1);
  EXPECT_NE(adduser(u"noname", u"x", u"e", u""), 0);
  c.Name.Set(u"Zoë_tester");
  c.Password.Set(u"wrong");
  // A marker that shows whether a refused download writes to its output: after the wrong password
  // it must still be there.
  char id[1024] = "untouched";
  std::int64_t param = 0, from = 0, to = 0, credit = 0;
  std::int32_t hours = 0;
  EXPECT_EQ(downloadwu(id, param, from, to, hours, credit), 2);
  EXPECT_STREQ(id, "untouched");
  c.Password.Set(u"p#%&+/?w");

  // The download thread fills the cache up to Cache_High from the real server.
  c.Cache_High = 3;
  // Short pauses keep the passes of both threads well within the 20 seconds allowed below.
  ServerThreadTiming fast;
  fast.startDelay = 10ms;
  fast.downloadRetryPause = fast.uploadRetryPause = fast.uploadDeniedHold = 50ms;
  {
    // The inner scope destroys the thread object before the cache is counted.
    ServerThread download(ServerThread::Kind::Download, fast);
    c.EV_download.Set();
    ASSERT_TRUE(download.WaitForPasses(1, 20s));
  }
  ASSERT_EQ(CountUnfinishedWU(), 3);
  EXPECT_EQ(c.CacheNumber.load(), 3);

  // Finish every unit as a slave would, then let the upload thread deliver them.
  long long widths = 0;
  // Slot 0 takes one unit after another until AssignWU finds none left. Setting the slot back to
  // Ready at the end of each turn frees it for the next unit.
  for (;;) {
    if (AssignWU(0) != 0) break;
    ProcessorRuntime& r = c.ProcessorRuntime[0];
    std::string unit = r.ID.Get();
    widths += r.To.load() - r.From.load();
    // The server checks results, so these are the ones a slave computes.
    const auto result = TrueResult(r.Param, r.From, r.To);
    // To is passed twice because the unit is saved as computed right up to its end.
    ASSERT_EQ(SaveWU(unit.c_str(), r.Param, r.From, r.To, r.To, result.high, result.mid, result.low,
                     result.opn, 5, WU_FINISHED),
              0);
    r.State = Ready;
  }
  // Three units of width 500 make 1500, and the credit expected below is the same number, one for
  // each step of the range.
  EXPECT_EQ(widths, 1500);
  c.EV_upload.Set();
  {
    ServerThread upload(ServerThread::Kind::Upload, fast);
    ASSERT_TRUE(upload.WaitForPasses(1, 20s));
  }
  FinishedWorkUnit left{};
  // A result of 1 means that no finished unit is left in the cache, so each one was delivered and
  // removed.
  EXPECT_EQ(GetFinishedWUfromlocal(left), 1);
  EXPECT_EQ(c.Credit.load(), 1500);
  EXPECT_EQ(c.UploadNumber.load(), 3);
  EXPECT_EQ(c.DownloadNumber.load(), 3);  // the refused login handed nothing out
  EXPECT_EQ(StoredCredit(db, "Zoë_tester"), c.Credit.load());
}
